// What the sync store and the session need of the persistent upload queue of
// analysis videos (`videoQueue`), which sits above them. The page's wiring
// (src/lib/wiring.ts) puts the real queue ($lib/upload) in place before the
// session is restored.
import type { UploadQueueItem } from '$lib/api';

export type VideoQueueStatus = 'queued' | 'uploading' | 'retry_wait' | 'failed_permanent';

/** A queued video: what the host upload takes, plus its place in the queue. */
export interface VideoQueueItem extends Partial<UploadQueueItem> {
	id: string;
	status: VideoQueueStatus;
	/** Epoch milliseconds of the next attempt, for "retry_wait". */
	nextAttemptAt?: number | null;
	ownerUserId?: string;
}

/** Queued, uploading or waiting for a retry: not yet sent, and not given up. */
export function isVideoWaitingToSend(item: Pick<VideoQueueItem, 'status'>): boolean {
	return item.status === 'queued' || item.status === 'uploading' || item.status === 'retry_wait';
}

export interface VideoQueueRunResult {
	uploaded: number;
	retryScheduled: number;
	permanentlyFailed: number;
	errors: string[];
	nextRetryAt: number | null;
}

/** The queue hands the upload complete items only. */
export type UploadFunction = (item: UploadQueueItem) => Promise<unknown>;

export interface VideoUploadQueue {
	init(): Promise<void>;
	/** The listener gets copies of all items on every change, and at once when ready. */
	subscribe(listener: (items: VideoQueueItem[]) => void): () => void;
	getQueue(): VideoQueueItem[];
	readonly isUploading: boolean;
	processQueue(upload: UploadFunction, options?: { force?: boolean }): Promise<VideoQueueRunResult>;
	removePermanentFailures(): Promise<void>;
	/** Synchronous, on every account change: forgets the active user; persisted items stay. */
	suspend(): void;
	/** Makes the queue the user's; fails with "Cannot activate the video queue without a user ID." for an empty id. */
	activateForUser(userId: string, options: { claimUnownedLegacyItems: boolean }): Promise<void>;
}

let current: VideoUploadQueue | null = null;

export function provideVideoQueue(queue: VideoUploadQueue): void {
	current = queue;
}

/** The upload queue in use. */
export function videoQueue(): VideoUploadQueue {
	if (!current) throw new Error('The upload queue is not joined to the page yet.');
	return current;
}
