// What the sync store needs of the persistent upload queue of analysis videos
// (`videoQueue`). The upload module provides the real queue with
// `provideVideoQueue` when it loads; until then the queue is empty.

export type VideoQueueStatus = 'queued' | 'uploading' | 'retry_wait' | 'failed_permanent';

export interface VideoQueueItem {
	id: string;
	status: VideoQueueStatus;
	/** Epoch milliseconds of the next attempt, for "retry_wait". */
	nextAttemptAt?: number | null;
	ownerUserId?: string;
	localVideoPath?: string;
	fileName?: string;
	horseId?: string;
	direction?: string;
	gait?: string;
	fps?: number;
}

export interface VideoQueueRunResult {
	uploaded: number;
	retryScheduled: number;
	permanentlyFailed: number;
	errors: string[];
	nextRetryAt: number | null;
}

export type UploadFunction = (item: VideoQueueItem) => Promise<unknown>;

export interface VideoUploadQueue {
	init(): Promise<void>;
	/** The listener gets copies of all items on every change, and at once when ready. */
	subscribe(listener: (items: VideoQueueItem[]) => void): () => void;
	getQueue(): VideoQueueItem[];
	readonly isUploading: boolean;
	processQueue(upload: UploadFunction, options?: { force?: boolean }): Promise<VideoQueueRunResult>;
	removePermanentFailures(): Promise<void>;
}

const emptyQueue: VideoUploadQueue = {
	init: async () => {},
	subscribe(listener) {
		listener([]);
		return () => {};
	},
	getQueue: () => [],
	isUploading: false,
	processQueue: async () => ({ uploaded: 0, retryScheduled: 0, permanentlyFailed: 0, errors: [], nextRetryAt: null }),
	removePermanentFailures: async () => {}
};

let current: VideoUploadQueue = emptyQueue;

export function provideVideoQueue(queue: VideoUploadQueue | null): void {
	current = queue ?? emptyQueue;
}

/** The upload queue in use. */
export function videoQueue(): VideoUploadQueue {
	return current;
}
