// The clip the wizard hands to the upload: one file in "temp_videos" of the app
// data folder. Each can be hundreds of megabytes, so none outlives its use: the
// wizard deletes its clip once the upload queue holds its own copy (or the
// analysis is given up), and at start the files no queue item names go.
import { exists, mkdir, readDir, remove, rename } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { Collections, offlineDb } from '$lib/offline/offline-db';
import { storedFileName, unnamedFiles } from './orphan-files';

export const PROCESSED_CLIPS_FOLDER = 'temp_videos';
export const PROCESSED_CLIP_PREFIX = 'processed_video_';

// Clips a wizard of this run still holds (an upload may be copying one): a
// prune started meanwhile leaves them.
const inUse = new Set<string>();

async function folder(): Promise<string> {
	return join(await appDataDir(), PROCESSED_CLIPS_FOLDER);
}

/**
 * Moves the editor's finished clip into the folder as "processed_video_<ms>.webm"
 * (the bytes are MP4; the upload names the sent file ".mp4"). Same disk, so the
 * clip is renamed, never read into the page.
 */
export async function adoptProcessedClip(editorPath: string, now = Date.now()): Promise<string> {
	const dir = await folder();
	if (!(await exists(dir))) await mkdir(dir, { recursive: true });
	const target = await join(dir, `${PROCESSED_CLIP_PREFIX}${now}.webm`);
	await rename(editorPath, target);
	inUse.add(storedFileName(target));
	return target;
}

/** True for a path directly inside the folder with the clip prefix: only those are ever deleted. */
export async function isProcessedClip(path: string): Promise<boolean> {
	if (!path) return false;
	const dir = (await folder()).replace(/\/+$/, '');
	if (!path.startsWith(`${dir}/`)) return false;
	const name = path.slice(dir.length + 1);
	return name.startsWith(PROCESSED_CLIP_PREFIX) && !/[/\\\0]/.test(name);
}

/** Deletes a processed clip; other paths (a kept video, the user's own file) are left alone. Never throws. */
export async function discardProcessedClip(path: string | null | undefined): Promise<void> {
	try {
		if (!path || !(await isProcessedClip(path))) return;
		inUse.delete(storedFileName(path));
		if (await exists(path)) await remove(path);
	} catch (error) {
		console.warn('Could not delete the processed video:', error);
	}
}

/**
 * At start: deletes the folder's clips that no item of the upload queue (of any
 * account) names, nor a wizard of this run holds. Never throws.
 */
export async function pruneProcessedClips(): Promise<void> {
	try {
		const dir = await folder();
		if (!(await exists(dir))) return;
		const rows = await offlineDb.getAll(Collections.VIDEO_UPLOADS);
		const named = rows.map((r) => (typeof r.localVideoPath === 'string' ? r.localVideoPath : ''));
		for (const name of unnamedFiles(await readDir(dir), [...named, ...inUse], PROCESSED_CLIP_PREFIX)) {
			await remove(await join(dir, name));
		}
	} catch (error) {
		console.warn('Could not prune processed videos:', error);
	}
}
