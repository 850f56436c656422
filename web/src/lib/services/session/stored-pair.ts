// Where the session's token pair is kept: the host's token store, and the two
// older places the page still reads once to move a pair into it (the legacy
// encrypted snapshot and a plain token file).
import { API_BASE, LEGACY_SNAPSHOT_PASSWORD } from '$lib/config';
import { invoke } from '$lib/host';
import { exists, readTextFile, remove } from '$lib/host/fs';
import { appDataDir } from '$lib/host/path';
import { Vaultkeep, type Store } from '$lib/host/vaultkeep';
import { assertSameAccountGeneration, currentAccountGeneration } from '$lib/account/account-generation';
import { authSessionStatus } from './state.svelte';
import { isTokenExpired } from '$lib/account/tokens';

/** The host's token record as the session uses it (its `apiBaseUrl` is ignored). */
export interface StoredTokenRecord {
	token: string;
	refreshToken: string;
	expiresAt?: number;
	userId?: string | null;
	email?: string | null;
}

const LEGACY_FILE = 'auth-tokens.hold';
const LEGACY_CLIENT = 'velmora-auth';
const LEGACY_RECORD = 'tokens';
const TOKEN_FILE = 'auth-tokens.json';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function asRecord(value: unknown): StoredTokenRecord | null {
	const v = value as Record<string, unknown> | null;
	if (!v || typeof v !== 'object' || typeof v.token !== 'string' || typeof v.refreshToken !== 'string') return null;
	const text = (x: unknown) => (typeof x === 'string' ? x : null);
	return {
		token: v.token,
		refreshToken: v.refreshToken,
		expiresAt: typeof v.expiresAt === 'number' ? v.expiresAt : undefined,
		userId: text(v.userId),
		email: text(v.email)
	};
}

/** Asks the host store; a result (a record or nothing) ends the attempts. All failing counts as nothing. */
export async function readHostStore(attempts = 3): Promise<StoredTokenRecord | null> {
	for (let n = 1; n <= attempts; n++) {
		try {
			return asRecord(await invoke('get_stored_auth_tokens'));
		} catch (error) {
			console.warn(`[auth] Native token read failed (attempt ${n}/${attempts}):`, error);
			if (n < attempts) await sleep(120 * n);
		}
	}
	return null;
}

interface LegacySnapshot {
	vault: Vaultkeep;
	store: Store;
}

let legacy: Promise<LegacySnapshot | null> | null = null;

/**
 * Opened at most once per page life; an opening that failed stays failed.
 * Without a snapshot file there is nothing to open (and no key to derive).
 */
function openLegacySnapshot(): Promise<LegacySnapshot | null> {
	legacy ??= (async () => {
		const path = `${(await appDataDir()).replace(/\/+$/, '')}/${LEGACY_FILE}`;
		if (!(await exists(path))) return null;
		const vault = await Vaultkeep.load(path, LEGACY_SNAPSHOT_PASSWORD);
		const client = await vault.loadClient(LEGACY_CLIENT).catch(() => vault.createClient(LEGACY_CLIENT));
		return { vault, store: client.getStore() };
	})();
	return legacy;
}

async function readLegacyRecord(): Promise<StoredTokenRecord | null> {
	const snapshot = await openLegacySnapshot();
	if (!snapshot) return null;
	const bytes = await snapshot.store.get(LEGACY_RECORD);
	if (!bytes) return null;
	return asRecord(JSON.parse(new TextDecoder().decode(bytes)));
}

/** Removes the legacy record; saves the snapshot only when a record was there. Never fails. */
export async function removeLegacyRecord(): Promise<void> {
	try {
		const snapshot = await openLegacySnapshot();
		if (!snapshot) return;
		const removed = await snapshot.store.remove(LEGACY_RECORD);
		if (removed) await snapshot.vault.save();
	} catch {
		// Nothing to remove, or the snapshot cannot be opened: either way no pair is left there.
	}
}

async function tokenFilePath(): Promise<string> {
	return `${(await appDataDir()).replace(/\/+$/, '')}/${TOKEN_FILE}`;
}

/** The token file's record when the file holds plain record text (a sealed file gives nothing). */
async function readTokenFile(): Promise<StoredTokenRecord | null> {
	try {
		const path = await tokenFilePath();
		if (!(await exists(path))) return null;
		return asRecord(JSON.parse(await readTextFile(path)));
	} catch {
		return null;
	}
}

export async function deleteTokenFile(): Promise<void> {
	const path = await tokenFilePath();
	if (await exists(path)) await remove(path);
}

/** Gives the pair to the host store; removes the legacy record once the host has it. */
export async function handTokensToHost(
	token: string,
	refreshToken: string,
	userId: string | null | undefined,
	email: string | null | undefined
): Promise<void> {
	const g = currentAccountGeneration();
	await invoke('store_auth_tokens', {
		request: { token, refreshToken, userId: userId ?? null, email: email ?? null, apiBaseUrl: API_BASE }
	});
	assertSameAccountGeneration(g);
	await removeLegacyRecord();
	if (!isTokenExpired(token, 60)) authSessionStatus.set('authenticated');
}

/** The stored pair: the host store, else the legacy snapshot, else the token file (each moved to the host). */
export async function readStoredPair(attempts = 3): Promise<StoredTokenRecord | null> {
	const fromHost = await readHostStore(attempts);
	if (fromHost) return fromHost;

	try {
		const record = await readLegacyRecord();
		if (record) {
			await handTokensToHost(record.token, record.refreshToken, record.userId, record.email);
			return record;
		}
	} catch (error) {
		console.warn('[auth] The legacy token snapshot could not be read:', error);
	}

	const fromFile = await readTokenFile();
	if (fromFile) {
		try {
			await handTokensToHost(fromFile.token, fromFile.refreshToken, fromFile.userId, fromFile.email);
			return fromFile;
		} catch (error) {
			console.warn('[auth] The pair of the token file could not be handed to the host:', error);
		}
	}
	return null;
}

/** Tests only: the legacy snapshot is opened again. */
export function forgetLegacySnapshotForTests(): void {
	legacy = null;
}
