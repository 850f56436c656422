// A send the app did not live to store: a mark is written before the clip is
// copied into the upload queue and removed once the queue holds it (or has
// refused it). A mark found at the next start means the app stopped in
// between, and the user is told, rather than finding the click undone.
import { exists, readTextFile, remove, writeTextFile } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { QUEUE_FOLDER } from '$lib/offline/sync-queue';

export const SEND_MARK_FILE = 'sending-video.json';

export interface SendMark {
	userId: string;
	horseId: string;
	startedAt: number;
}

async function markPath(): Promise<string> {
	return join(await appDataDir(), QUEUE_FOLDER, SEND_MARK_FILE);
}

/** Written before the copy; a failure to write it does not stop the send. */
export async function markSendStarted(mark: SendMark): Promise<void> {
	try {
		await writeTextFile(await markPath(), JSON.stringify(mark));
	} catch (error) {
		console.warn('Could not note the video being sent:', error);
	}
}

export async function clearSendMark(): Promise<void> {
	try {
		const path = await markPath();
		if (await exists(path)) await remove(path);
	} catch (error) {
		console.warn('Could not remove the note of the video being sent:', error);
	}
}

/** The mark the last run left for this user, removed as it is read; another user's is dropped unread. */
export async function takeInterruptedSend(userId: string | null): Promise<SendMark | null> {
	try {
		const path = await markPath();
		if (!(await exists(path))) return null;
		let mark: unknown = null;
		try {
			mark = JSON.parse(await readTextFile(path));
		} catch {
			// a cut mark still means a send was under way, but not whose
		}
		await remove(path);
		const m = mark as Partial<SendMark> | null;
		return m && typeof m.userId === 'string' && m.userId === userId && typeof m.horseId === 'string'
			? { userId: m.userId, horseId: m.horseId, startedAt: Number(m.startedAt) || 0 }
			: null;
	} catch (error) {
		console.warn('Could not read the note of an interrupted send:', error);
		return null;
	}
}
