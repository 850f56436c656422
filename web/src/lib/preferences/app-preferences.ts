// The small preferences file `app-preferences.json` in the application data
// folder: whether the guide tour and the recording guide were seen, and the
// chosen currency. Members this code does not know survive every save. Saves
// run one after another, so two callers saving different members at the same
// moment both keep their change. Nothing here ever fails: errors are logged and
// the defaults stand in.
import { exists, mkdir, readTextFile, writeTextFile } from '$lib/host/fs';
import { appDataDir } from '$lib/host/path';

export const PREFERENCES_FILE = 'app-preferences.json';

export interface AppPreferences {
	hasSeenGuide: boolean;
	hasSeenVideoGuide: boolean;
	/** ISO 4217 code; absent until the user picks one. */
	currency?: string;
	[member: string]: unknown;
}

export const DEFAULT_PREFERENCES: Readonly<AppPreferences> = Object.freeze({
	hasSeenGuide: false,
	hasSeenVideoGuide: false
});

async function preferencesPath(): Promise<{ folder: string; file: string }> {
	const folder = await appDataDir();
	return { folder, file: `${folder}/${PREFERENCES_FILE}` };
}

async function readOrThrow(): Promise<AppPreferences> {
	const { file } = await preferencesPath();
	if (!(await exists(file))) return { ...DEFAULT_PREFERENCES };
	const parsed: unknown = JSON.parse(await readTextFile(file));
	if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
		throw new Error(`${PREFERENCES_FILE} does not hold a JSON object`);
	}
	return { ...DEFAULT_PREFERENCES, ...(parsed as Record<string, unknown>) };
}

async function write(preferences: AppPreferences): Promise<void> {
	const { folder, file } = await preferencesPath();
	await mkdir(folder, { recursive: true });
	await writeTextFile(file, JSON.stringify(preferences, null, 2));
}

async function read(): Promise<AppPreferences> {
	try {
		return await readOrThrow();
	} catch (error) {
		console.error('Failed to read preferences:', error);
		return { ...DEFAULT_PREFERENCES };
	}
}

// The tail of the save queue: each save reads the file only after the one
// before it has written it.
let queue: Promise<void> = Promise.resolve();

/** Writes what `next` answers once the saves before it are done; never fails. */
function enqueue(failure: string, next: () => Promise<AppPreferences>): Promise<void> {
	const run = queue.then(async () => {
		try {
			await write(await next());
		} catch (error) {
			console.error(failure, error);
		}
	});
	queue = run;
	return run;
}

function save(changes: Partial<AppPreferences>): Promise<void> {
	return enqueue('Failed to save preferences:', async () => ({ ...(await read()), ...changes }));
}

function reset(): Promise<void> {
	return enqueue('Failed to reset preferences:', async () => ({ ...DEFAULT_PREFERENCES }));
}

export const appPreferences = { read, save, reset };
