// `videoQueue`: the page's one persistent queue of analysis videos that still
// have to reach the back end. Each video is first copied into the app data
// folder ("offline-data/videos") and described by a row of the offline
// collection "video_uploads"; the queue sends the items one at a time through
// the upload function its caller gives, removes item and copy once the back
// end has accepted the video, keeps transient failures for a later attempt with
// back-off and parks permanent ones until the user removes them.
//
// Nothing is lost on the way: an item is stored "uploading" before the host is
// asked to send it, so a stop at any moment leaves a row that the next start
// recovers, and the copy goes only after the back end has accepted the video.
// The item's id is the host's `clientUploadId`, by which the back end resumes
// (or reports as complete) the session of an earlier attempt.
import { exists, mkdir, readDir, readTextFile, remove, copyFile, stat } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { Collections, LEGACY_FOLDER, offlineDb } from '$lib/offline/offline-db';
import { assertSameAccountGeneration, currentAccountGeneration } from '$lib/api/session-link';
import { hostCancelAnalysisUpload } from '$lib/api/host-request';
import type { VideoQueueRunResult, VideoUploadQueue } from '$lib/services/upload-queue-contract';
import {
	byCreatedAt,
	copyExtension,
	lastPathComponent,
	MISSING_FILE_NOTE,
	newQueueId,
	normalizeItem,
	withoutEmptyFields,
	type QueuedVideoMetadata,
	type QueuedVideoUpload
} from './queue-items';
import { writeBrowserFileToAppData, type BrowserVideoFile } from './browser-file';
import { calculateVideoRetryAt, classifyVideoUploadError } from './upload-errors';

export { writeBrowserFileToAppData, type BrowserVideoFile };

export const VIDEOS_FOLDER = `${LEGACY_FOLDER}/videos`;
export const LEGACY_QUEUE_FILE = 'video-queue.json';

export const NO_USER_MESSAGE = 'The video upload queue is unavailable until the user session is restored.';
export const NO_USER_ID_MESSAGE = 'Cannot activate the video queue without a user ID.';
export const NOT_FOUND_MESSAGE = 'The saved video was not found.';
/**
 * A 2xx completion that does not name the new analysis (an HTML page, an empty
 * or cut body, mistyped JSON): the back end has not confirmed it holds the
 * video, so the item and its copy stay and the video is sent again later.
 */
export const INCOMPLETE_COMPLETION_MESSAGE =
	"The server's answer did not confirm the analysis; the video stays queued.";

/** True for the back end's completion document: it names the new analysis. */
export function isCompletionDocument(answer: unknown): answer is { analysisId: string } {
	if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return false;
	const id = (answer as { analysisId?: unknown }).analysisId;
	return typeof id === 'string' && id.trim() !== '';
}
/** Removal of a video whose file the host is still reading. */
export const BUSY_MESSAGE = 'This video is being uploaded and cannot be removed until the upload ends.';

/** The outcome of one pass of `processQueue`. */
export type VideoQueueProcessResult = VideoQueueRunResult;

/** Sends one item; resolves once the back end has accepted the video. */
export type VideoUploadFunction = (item: QueuedVideoUpload) => Promise<unknown>;

type Listener = (items: QueuedVideoUpload[]) => void;

function missingItem(id: string): Error {
	return new Error(`Video queue item ${id} no longer exists.`);
}

function newItem(
	id: string,
	owner: string,
	metadata: QueuedVideoMetadata,
	localVideoPath: string,
	fileName: string,
	fileSize: number,
	status: 'queued' | 'uploading'
): QueuedVideoUpload {
	const now = Date.now();
	return {
		id,
		ownerUserId: owner,
		horseId: metadata.horseId,
		horseName: metadata.horseName,
		direction: metadata.direction,
		gait: metadata.gait,
		fps: metadata.fps ?? undefined,
		localVideoPath,
		fileName,
		fileSize,
		createdAt: now,
		status,
		retries: 0,
		lastAttemptAt: status === 'uploading' ? now : undefined
	};
}

export class VideoQueue implements VideoUploadQueue {
	queue: QueuedVideoUpload[] = [];
	initialized = false;
	initPromise: Promise<void> | null = null;
	uploading = false;
	listeners = new Set<Listener>();
	videosDirectory = '';
	activeUserId: string | null = null;
	activationPromise: Promise<void> | null = null;
	/** Uploads the host is running for this page, by item id. */
	#sending = new Map<string, Promise<unknown>>();
	// Items whose upload is being stopped because they are being removed.
	#removing = new Set<string>();
	/** Advances on every suspension: an activation that straddles one does not take effect. */
	#suspensions = 0;

	// ---- lifecycle ----------------------------------------------------------

	init(): Promise<void> {
		if (this.initialized) return Promise.resolve();
		this.initPromise ??= this.#initialise().catch((error) => {
			this.initPromise = null;
			throw error;
		});
		return this.initPromise;
	}

	async #initialise(): Promise<void> {
		const data = await appDataDir();
		this.videosDirectory = await join(data, VIDEOS_FOLDER);
		for (const folder of [await join(data, LEGACY_FOLDER), this.videosDirectory]) {
			if (!(await exists(folder))) await mkdir(folder, { recursive: true });
		}
		await offlineDb.init();
		this.initialized = true;
		this.#notify();
	}

	async activateForUser(userId: string, options: { claimUnownedLegacyItems?: boolean } = {}): Promise<void> {
		const user = String(userId ?? '').trim();
		if (!user) throw new Error(NO_USER_ID_MESSAGE);
		await this.init();
		while (this.activationPromise) await this.activationPromise.catch(() => {});
		if (user === this.activeUserId) return;
		const run = this.#activate(user, options.claimUnownedLegacyItems === true);
		this.activationPromise = run;
		try {
			await run;
		} finally {
			if (this.activationPromise === run) this.activationPromise = null;
		}
	}

	async #activate(user: string, claim: boolean): Promise<void> {
		const suspensions = this.#suspensions;
		await this.#migrateLegacyFile(user, claim);
		const items = await this.loadAndRecoverQueue(user, claim);
		// Signed out meanwhile: the rows stay for the owner's next activation.
		if (suspensions !== this.#suspensions) return;
		this.queue = items;
		this.activeUserId = user;
		await this.#pruneOrphans();
		this.#notify();
	}

	suspend(): void {
		this.#suspensions += 1;
		this.activeUserId = null;
		this.queue = [];
		this.#notify();
	}

	async #migrateLegacyFile(user: string, claim: boolean): Promise<void> {
		const path = await join(await appDataDir(), LEGACY_FOLDER, LEGACY_QUEUE_FILE);
		if (!(await exists(path))) return;
		if (!claim) {
			await remove(path).catch((error) => console.warn('Failed to discard an unowned legacy video queue:', error));
			return;
		}
		try {
			const parsed: unknown = JSON.parse(await readTextFile(path));
			if (!Array.isArray(parsed)) throw new Error('Legacy video queue is not an array');
			const now = Date.now();
			const items: Record<string, QueuedVideoUpload> = {};
			for (const entry of parsed) {
				const item = normalizeItem(entry, now, user);
				if (item) items[item.id] = item;
			}
			await offlineDb.upsertMany(Collections.VIDEO_UPLOADS, items);
			await remove(path);
			console.info(`Migrated ${Object.keys(items).length} video upload(s) from JSON to SQLite.`);
		} catch (error) {
			console.warn('Failed to migrate the legacy video upload queue:', error);
		}
	}

	/** Reads every stored row, drops other accounts' and broken ones, repairs the rest. */
	async loadAndRecoverQueue(user: string, claim: boolean): Promise<QueuedVideoUpload[]> {
		const rows = await this.#storedRows();
		const now = Date.now();
		const kept: QueuedVideoUpload[] = [];
		const changed: Record<string, QueuedVideoUpload> = {};
		const dropped: { id: string; copy?: string; log?: string }[] = [];
		for (const row of rows) {
			const owner =
				row.data && typeof row.data === 'object' ? (row.data as Record<string, unknown>).ownerUserId : undefined;
			const path = (row.data as Record<string, unknown> | null)?.localVideoPath;
			const copy = typeof path === 'string' ? path : undefined;
			if (typeof owner !== 'string' || owner === '') {
				if (!claim) {
					dropped.push({ id: row.id, copy, log: 'Failed to remove an unowned queued video:' });
					continue;
				}
			} else if (owner !== user) {
				dropped.push({ id: row.id, copy, log: 'Failed to remove a queued video owned by another account:' });
				continue;
			}
			const item = normalizeItem(row.data, now, user);
			if (!item || item.id !== row.id) {
				dropped.push({ id: row.id });
				continue;
			}
			if (!(await this.#copyExists(item.localVideoPath))) {
				item.status = 'failed_permanent';
				item.failureKind = 'missing_file';
				item.lastError = MISSING_FILE_NOTE;
				delete item.nextAttemptAt;
			}
			if (JSON.stringify(item) !== row.text) changed[item.id] = item;
			kept.push(item);
		}
		await offlineDb.upsertMany(Collections.VIDEO_UPLOADS, changed);
		for (const drop of dropped) {
			await offlineDb.remove(Collections.VIDEO_UPLOADS, drop.id);
			if (drop.copy && drop.log) await this.#deleteCopy(drop.copy, drop.log);
		}
		return byCreatedAt(kept);
	}

	/** Rows with their keys: a row whose JSON is broken can still be deleted. */
	async #storedRows(): Promise<{ id: string; text: string; data: unknown }[]> {
		const generation = currentAccountGeneration();
		await offlineDb.init();
		assertSameAccountGeneration(generation);
		const db = await offlineDb.getDb();
		const rows = await db.select<{ id: string; data: string }[]>(
			'SELECT id, data FROM offline_items WHERE collection = $1 ORDER BY created_at ASC',
			[Collections.VIDEO_UPLOADS]
		);
		return rows.map((row) => {
			let data: unknown = null;
			try {
				data = JSON.parse(row.data);
			} catch {
				// dropped below as an item that cannot be repaired
			}
			return { id: row.id, text: row.data, data };
		});
	}

	async #pruneOrphans(): Promise<void> {
		try {
			const known = new Set(this.queue.map((i) => i.localVideoPath.toLowerCase()));
			for (const entry of await readDir(this.videosDirectory)) {
				if (!entry.isFile || !/^(vq_|upload_)/i.test(entry.name)) continue;
				const path = await join(this.videosDirectory, entry.name);
				if (!known.has(path.toLowerCase())) await remove(path);
			}
		} catch (error) {
			console.warn('Failed to prune orphaned queued videos:', error);
		}
	}

	// ---- files --------------------------------------------------------------

	/**
	 * A stored path is only ever taken as one of the queue's own copies: a row
	 * that names a file elsewhere never gets that file deleted.
	 */
	#isOwnCopy(path: string): boolean {
		const dir = this.videosDirectory.replace(/\/+$/, '');
		if (!dir || !path.startsWith(`${dir}/`)) return false;
		const name = path.slice(dir.length + 1);
		return name !== '' && !name.includes('/') && name !== '.' && name !== '..' && !name.includes('\0');
	}

	async #copyExists(path: string): Promise<boolean> {
		try {
			return await exists(path);
		} catch {
			return false;
		}
	}

	async #deleteCopy(path: string, log: string): Promise<void> {
		if (!this.#isOwnCopy(path)) return;
		try {
			if (await exists(path)) await remove(path);
		} catch (error) {
			console.warn(log, error);
		}
	}

	// ---- inserting ----------------------------------------------------------

	#requireUser(): string {
		if (!this.activeUserId) throw new Error(NO_USER_MESSAGE);
		return this.activeUserId;
	}

	async #insert(item: QueuedVideoUpload, owner: string): Promise<QueuedVideoUpload> {
		// The account changed while the copy was made: it is not the new user's video.
		if (this.activeUserId !== owner) throw new Error(NO_USER_MESSAGE);
		const stored = withoutEmptyFields({ ...item, ownerUserId: owner });
		await offlineDb.upsert(Collections.VIDEO_UPLOADS, stored.id, stored);
		this.queue = byCreatedAt([...this.queue.filter((i) => i.id !== stored.id), stored]);
		this.#notify();
		return { ...stored };
	}

	/** Copies the video at `sourcePath` into the queue folder and inserts its item. */
	async enqueueVideoPath(sourcePath: string, metadata: QueuedVideoMetadata): Promise<QueuedVideoUpload> {
		await this.init();
		const owner = this.#requireUser();
		const id = metadata.clientUploadId || newQueueId();
		const fileName = `${id}.${copyExtension(metadata.fileName || lastPathComponent(sourcePath))}`;
		if (/[/\\]/.test(id) || id === '.' || id === '..' || id.includes('\0')) {
			throw new Error(`Invalid upload identifier: ${JSON.stringify(id)}`);
		}
		const target = await join(this.videosDirectory, fileName);
		let fileSize: number;
		try {
			await copyFile(sourcePath, target);
			fileSize = (await stat(target)).size;
		} catch (error) {
			await remove(target).catch(() => {});
			throw error;
		}
		const item = newItem(id, owner, metadata, target, fileName, fileSize, metadata.initialStatus ?? 'queued');
		return this.#insertCopied(item, owner);
	}

	/** Inserts an item whose copy is made; the copy goes when the row cannot be written. */
	async #insertCopied(item: QueuedVideoUpload, owner: string): Promise<QueuedVideoUpload> {
		try {
			return await this.#insert(item, owner);
		} catch (error) {
			await remove(item.localVideoPath).catch(() => {});
			throw error;
		}
	}

	/** A web-view file, written in slices: only where no path can be had. */
	async enqueueVideo(file: BrowserVideoFile, metadata: QueuedVideoMetadata): Promise<QueuedVideoUpload> {
		await this.init();
		const owner = this.#requireUser();
		const id = newQueueId();
		const fileName = `${id}.${copyExtension(file.name)}`;
		const relative = `${VIDEOS_FOLDER}/${fileName}`;
		await writeBrowserFileToAppData(file, relative);
		const target = await join(this.videosDirectory, fileName);
		return this.#insertCopied(newItem(id, owner, metadata, target, fileName, file.size, 'queued'), owner);
	}

	/** Inserts an item built elsewhere as a failed attempt, unless it is queued already. */
	async trackExistingVideo(item: QueuedVideoUpload, error?: unknown): Promise<QueuedVideoUpload> {
		await this.init();
		const owner = this.#requireUser();
		const present = this.queue.find((i) => i.id === item.id);
		if (present) return { ...present };
		const failed = this.#failed(
			item,
			error === undefined ? new Error(item.lastError ?? 'Unknown upload error') : error
		);
		return this.#insert({ ...item, ...failed }, owner);
	}

	// ---- updating -----------------------------------------------------------

	async #update(id: string, fields: Partial<QueuedVideoUpload>): Promise<QueuedVideoUpload> {
		const at = this.queue.findIndex((i) => i.id === id);
		if (at < 0) throw missingItem(id);
		const next = withoutEmptyFields({ ...this.queue[at]!, ...fields });
		await offlineDb.upsert(Collections.VIDEO_UPLOADS, id, next);
		// Removed or suspended while the row was written.
		const after = this.queue.findIndex((i) => i.id === id);
		if (after < 0) throw missingItem(id);
		this.queue[after] = next;
		this.#notify();
		return { ...next };
	}

	/** The fields of a failed attempt, by the classification of `error`. */
	#failed(item: QueuedVideoUpload, error: unknown): Partial<QueuedVideoUpload> {
		const verdict = classifyVideoUploadError(error);
		const retries = (item.retries ?? 0) + 1;
		const now = Date.now();
		return {
			status: verdict.kind === 'permanent' ? 'failed_permanent' : 'retry_wait',
			retries,
			lastAttemptAt: now,
			nextAttemptAt:
				verdict.kind === 'permanent' ? undefined : calculateVideoRetryAt(retries, now, verdict.retryAfterMs),
			lastError: verdict.message,
			failureKind: verdict.kind
		};
	}

	/** Records a failed attempt on a queued item; nothing for an unknown id. */
	async recordFailure(id: string, error: unknown): Promise<void> {
		const item = this.queue.find((i) => i.id === id);
		if (!item) return;
		await this.#update(id, this.#failed(item, error));
	}

	/** Back to "queued"; `retries` is kept. */
	async retryItem(id: string): Promise<void> {
		await this.init();
		await this.#update(id, {
			status: 'queued',
			nextAttemptAt: undefined,
			lastError: undefined,
			failureKind: undefined
		});
	}

	// ---- sending ------------------------------------------------------------

	/** One upload through the host; a second request for the same item joins it. */
	#send(item: QueuedVideoUpload, upload: VideoUploadFunction): Promise<unknown> {
		const running = this.#sending.get(item.id);
		if (running) return running;
		const sent = (async () => {
			try {
				const answer = await upload({ ...item });
				if (!isCompletionDocument(answer)) throw new Error(INCOMPLETE_COMPLETION_MESSAGE);
				return answer;
			} finally {
				this.#sending.delete(item.id);
			}
		})();
		this.#sending.set(item.id, sent);
		return sent;
	}

	/** True while the host is sending that item for this page. */
	isSending(id: string): boolean {
		return this.#sending.has(id);
	}

	async #forgetSent(item: QueuedVideoUpload): Promise<void> {
		await offlineDb.remove(Collections.VIDEO_UPLOADS, item.id);
		this.queue = this.queue.filter((i) => i.id !== item.id);
		this.#notify();
	}

	/** Sends that item at once (it stays "uploading", so no pass takes it). */
	async uploadItemNow(id: string, upload: VideoUploadFunction): Promise<unknown> {
		await this.init();
		const running = this.#sending.get(id);
		if (running) return running;
		const item = this.queue.find((i) => i.id === id);
		if (!item) throw new Error(NOT_FOUND_MESSAGE);
		let result: unknown;
		try {
			result = await this.#send(item, upload);
		} catch (error) {
			if (!this.#removing.has(id)) await this.recordFailure(id, error);
			throw error;
		}
		await this.#forgetSent(item);
		await this.#deleteCopy(item.localVideoPath, 'Uploaded video metadata was removed but local cleanup failed:');
		return result;
	}

	async processQueue(upload: VideoUploadFunction, options: { force?: boolean } = {}): Promise<VideoQueueProcessResult> {
		await this.init();
		const result: VideoQueueProcessResult = {
			uploaded: 0,
			retryScheduled: 0,
			permanentlyFailed: 0,
			errors: [],
			nextRetryAt: this.nextRetryAt
		};
		if (this.uploading || !this.activeUserId) return result;
		const now = Date.now();
		const due = this.queue.filter(
			(i) =>
				i.status === 'queued' ||
				(i.status === 'retry_wait' && (options.force === true || (i.nextAttemptAt ?? 0) <= now))
		);
		if (due.length === 0) return result;
		this.uploading = true;
		this.#notify();
		try {
			for (const taken of due) {
				const item = await this.#update(taken.id, {
					status: 'uploading',
					lastAttemptAt: Date.now(),
					nextAttemptAt: undefined,
					lastError: undefined,
					failureKind: undefined
				});
				try {
					await this.#send(item, upload);
				} catch (error) {
					// Stopped because it is being removed: nothing to record.
					if (this.#removing.has(item.id)) continue;
					const verdict = classifyVideoUploadError(error);
					result.errors.push(verdict.message);
					const retries = item.retries + 1;
					if (verdict.kind === 'permanent') {
						await this.#update(item.id, {
							status: 'failed_permanent',
							retries,
							lastError: verdict.message,
							failureKind: 'permanent',
							nextAttemptAt: undefined
						});
						result.permanentlyFailed += 1;
						continue;
					}
					await this.#update(item.id, {
						status: 'retry_wait',
						retries,
						lastError: verdict.message,
						failureKind: 'transient',
						nextAttemptAt: calculateVideoRetryAt(retries, Date.now(), verdict.retryAfterMs)
					});
					result.retryScheduled += 1;
					break;
				}
				await this.#forgetSent(item);
				result.uploaded += 1;
				await this.#deleteCopy(item.localVideoPath, 'Uploaded video metadata was removed but local cleanup failed:');
			}
		} finally {
			this.uploading = false;
			result.nextRetryAt = this.nextRetryAt;
			this.#notify();
		}
		return result;
	}

	// ---- removing -----------------------------------------------------------

	/**
	 * Deletes the row, then the copy. A video being sent is stopped first: the
	 * host sends no further block and never completes it, and the queue records
	 * no failure for it, so nothing half-sent is left behind.
	 */
	async removeItem(id: string): Promise<void> {
		await this.init();
		const item = this.queue.find((i) => i.id === id);
		if (!item) return;
		const running = this.#sending.get(id);
		if (running || item.status === 'uploading') {
			this.#removing.add(id);
			try {
				await hostCancelAnalysisUpload(id);
				await running?.catch(() => undefined);
			} finally {
				this.#removing.delete(id);
			}
		}
		await offlineDb.remove(Collections.VIDEO_UPLOADS, id);
		this.queue = this.queue.filter((i) => i.id !== id);
		this.#notify();
		await this.#deleteCopy(item.localVideoPath, 'Failed to remove discarded queued video:');
	}

	async removePermanentFailures(): Promise<void> {
		for (const item of this.queue.filter((i) => i.status === 'failed_permanent')) await this.removeItem(item.id);
	}

	/** Every item of the active user but those being sent, then the orphaned copies. */
	async clearQueue(): Promise<void> {
		await this.init();
		const gone = this.queue.filter((i) => !this.#sending.has(i.id));
		for (const item of gone) await offlineDb.remove(Collections.VIDEO_UPLOADS, item.id);
		this.queue = this.queue.filter((i) => this.#sending.has(i.id));
		this.#notify();
		for (const item of gone) {
			await this.#deleteCopy(item.localVideoPath, 'Failed to remove video while clearing the upload queue:');
		}
		await this.#pruneOrphans();
	}

	// ---- reading ------------------------------------------------------------

	getQueue(): QueuedVideoUpload[] {
		return this.queue.map((i) => ({ ...i }));
	}

	subscribe(listener: Listener): () => void {
		this.listeners.add(listener);
		if (this.initialized) this.#call(listener);
		return () => {
			this.listeners.delete(listener);
		};
	}

	#call(listener: Listener): void {
		try {
			listener(this.getQueue());
		} catch (error) {
			console.error('Video queue listener error:', error);
		}
	}

	#notify(): void {
		for (const listener of [...this.listeners]) this.#call(listener);
	}

	get pendingCount(): number {
		return this.queue.filter((i) => i.status === 'queued' || i.status === 'retry_wait' || i.status === 'uploading')
			.length;
	}

	get permanentFailureCount(): number {
		return this.queue.filter((i) => i.status === 'failed_permanent').length;
	}

	get nextRetryAt(): number | null {
		const due = this.queue
			.filter((i) => i.status === 'retry_wait' && Number.isFinite(i.nextAttemptAt))
			.map((i) => i.nextAttemptAt as number);
		return due.length ? Math.min(...due) : null;
	}

	get isUploading(): boolean {
		return this.uploading;
	}

	get totalPendingSize(): number {
		return this.queue.reduce((sum, i) => sum + (Number.isFinite(i.fileSize) ? i.fileSize : 0), 0);
	}
}

export const videoQueue = new VideoQueue();
