// The local folder an analysis may have left in the app data folder
// (<appData>/<horseId>/<analysisId>), removed after the analysis is deleted.
// Both names come from the back end: only plain identifiers are taken, so no
// name can climb out of the data folder or name a folder of several analyses.
import { exists, remove } from '$lib/host/fs';
import { BaseDirectory } from '$lib/host/path';

const PLAIN_ID = /^[A-Za-z0-9_-]+$/;

// The app's own folders beside the analyses' ones: a pair of ids from the back end
// that names one of them (say "offline-data" and "videos") must not empty it.
export const APP_FOLDERS: ReadonlySet<string> = new Set([
	'offline-data',
	'kept-videos',
	'temp_videos',
	'video-cache',
	'pose-frames',
	'horse-documents',
	'ai-chat-images'
]);

export const isPlainId = (value: unknown): value is string => typeof value === 'string' && PLAIN_ID.test(value);

/** True when a folder was there and is gone; false when the ids are not plain or nothing is there. */
export async function removeLocalAnalysisFolder(horseId: unknown, analysisId: unknown): Promise<boolean> {
	if (!isPlainId(horseId) || !isPlainId(analysisId) || APP_FOLDERS.has(horseId)) return false;
	const path = `${horseId}/${analysisId}`;
	if (!(await exists(path, { baseDir: BaseDirectory.AppData }))) return false;
	await remove(path, { baseDir: BaseDirectory.AppData, recursive: true });
	return true;
}
