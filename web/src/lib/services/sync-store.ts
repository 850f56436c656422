// The page's synchronisation: replays the change queue, then lets the upload
// queue send its waiting videos, then refreshes the local copies. It keeps the
// counters and error texts the application frame shows, and one timer that
// starts a run when the next video retry falls due.
import { get, writable, type Readable } from 'svelte/store';
import { t } from '$lib/i18n';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { connectivity } from '$lib/connectivity/connectivity';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import { belongsToCurrentUser, syncQueue, type SyncQueueItem, type SyncResult } from '$lib/offline/sync-queue';
import { hostApiRequest, hostUploadAnalysisVideo } from '$lib/api/session-link';
import { isVideoWaitingToSend, videoQueue, type VideoQueueItem } from './upload-queue-contract';
import { errorText } from '$lib/utils/error-text';

/** What the sync needs of the core data store (horses and recent analyses). */
export interface CoreDataAccess {
	refresh(resources: ('horses' | 'analyses')[], force: boolean): Promise<unknown>;
	horses(): { horseId: string }[];
}

let coreData: CoreDataAccess = { refresh: async () => {}, horses: () => [] };

export function provideCoreDataAccess(access: CoreDataAccess): void {
	coreData = access;
}

/** Toast of the application frame; a console line until the frame provides one. */
let showSuccess: (message: string) => void = (message) => console.info(message);

export function provideSuccessToast(toast: (message: string) => void): void {
	showSuccess = toast;
}

export const STARTUP_SYNC_DELAY_MS = 2000;
export const MIN_RETRY_DELAY_MS = 1000;

export interface SyncState {
	pendingSyncCount: number;
	pendingVideoCount: number;
	failedVideoCount: number;
	nextVideoRetryAt: number | null;
	totalPendingCount: number;
	isSyncing: boolean;
	isUploadingVideos: boolean;
	isBusy: boolean;
	lastSyncAt: number | null;
	syncErrors: string[];
	hasErrors: boolean;
}

/** The `syncErrors` entry of one failed replay result. */
export function syncErrorEntry(result: SyncResult): string {
	if (result.discarded) return `SYNC_DISCARDED:${result.status ?? ''}`;
	return result.error || 'Unknown error';
}

async function sendQueuedChange(item: SyncQueueItem): Promise<unknown> {
	return hostApiRequest(item.endpoint, { method: item.method, body: item.body ?? null });
}

class SyncStore implements Readable<SyncState> {
	#queueSyncing = false;
	#running = false;
	#state = {
		pendingSyncCount: 0,
		pendingVideoCount: 0,
		failedVideoCount: 0,
		nextVideoRetryAt: null as number | null,
		isUploadingVideos: false,
		lastSyncAt: null as number | null,
		syncErrors: [] as string[]
	};
	#store = writable<SyncState>(this.#snapshot());
	#timer: ReturnType<typeof setTimeout> | null = null;
	/**
	 * When the run 2 s after start falls due. The queue's items usually arrive
	 * after its own init, with the user's activation, so the first list that
	 * holds a queued video arms it; the retry timer keeps it armed.
	 */
	#startupDue: number | null = null;
	#startupArmed = false;
	#unsubscribers: (() => void)[] = [];

	subscribe = this.#store.subscribe;

	#snapshot(): SyncState {
		const s = this.#state;
		const isSyncing = this.#queueSyncing || this.#running;
		return {
			...s,
			syncErrors: [...s.syncErrors],
			totalPendingCount: s.pendingSyncCount + s.pendingVideoCount + s.failedVideoCount,
			isSyncing,
			isBusy: isSyncing || s.isUploadingVideos,
			hasErrors: s.syncErrors.length > 0
		};
	}

	#publish(): void {
		this.#store.set(this.#snapshot());
	}

	get state(): SyncState {
		return this.#snapshot();
	}

	init(): void {
		this.cleanup();
		this.#unsubscribers.push(
			syncQueue.subscribe((items) => {
				this.#state.pendingSyncCount = items.filter(belongsToCurrentUser).length;
				this.#queueSyncing = syncQueue.isSyncing();
				this.#publish();
			}),
			videoQueue().subscribe((items) => {
				this.#countVideos(items);
				this.#armStartupRun(items);
				this.#planRetry(items);
			}),
			syncQueue.onSyncResults((results) => {
				const failed = results.filter((r) => !r.success);
				if (failed.length === 0) return;
				this.#state.syncErrors = failed.map(syncErrorEntry);
				this.#publish();
			})
		);
		// Counted also when the queue was loaded before this store started.
		syncQueue.init().then(
			() => {
				this.#state.pendingSyncCount = syncQueue.pendingCount();
				this.#publish();
			},
			() => {}
		);
		const uploads = videoQueue();
		uploads.init().then(
			() => {
				const items = uploads.getQueue();
				this.#armStartupRun(items);
				this.#planRetry(items);
			},
			(error) => {
				this.#state.syncErrors.push(`VIDEO: failed to initialize video uploads: ${errorText(error)}`);
				this.#publish();
			}
		);
	}

	#countVideos(items: VideoQueueItem[]): void {
		this.#state.pendingVideoCount = items.filter(isVideoWaitingToSend).length;
		this.#state.failedVideoCount = items.filter((i) => i.status === 'failed_permanent').length;
		this.#state.isUploadingVideos = videoQueue().isUploading;
		this.#publish();
	}

	#armStartupRun(items: VideoQueueItem[]): void {
		if (this.#startupArmed || !connectivity.isOnline || !items.some((i) => i.status === 'queued')) return;
		this.#startupArmed = true;
		this.#startupDue = Date.now() + STARTUP_SYNC_DELAY_MS;
	}

	#setTimer(delay: number): void {
		if (this.#timer) clearTimeout(this.#timer);
		this.#timer = setTimeout(() => {
			this.#timer = null;
			this.#startupDue = null;
			void this.triggerSync();
		}, delay);
	}

	#planRetry(items: VideoQueueItem[]): void {
		if (this.#timer) clearTimeout(this.#timer);
		this.#timer = null;
		const due = items
			.filter((i) => i.status === 'retry_wait' && typeof i.nextAttemptAt === 'number' && Number.isFinite(i.nextAttemptAt))
			.map((i) => i.nextAttemptAt as number);
		this.#state.nextVideoRetryAt = due.length ? Math.min(...due) : null;
		this.#publish();
		if (this.#startupDue !== null) {
			// Armed at start: due at its own time, whatever the retries say.
			this.#setTimer(Math.max(0, this.#startupDue - Date.now()));
			return;
		}
		const next = this.#state.nextVideoRetryAt;
		if (!connectivity.isOnline || next === null) return;
		this.#setTimer(Math.max(MIN_RETRY_DELAY_MS, next - Date.now()));
	}

	async triggerSync(force = false): Promise<void> {
		if (!connectivity.isOnline || this.#running) return;
		this.#startupDue = null;
		this.#state.syncErrors = [];
		this.#running = true;
		this.#publish();
		try {
			await syncQueue.processQueue(sendQueuedChange);
			const run = await videoQueue().processQueue(hostUploadAnalysisVideo, { force });
			for (const message of run.errors) this.#state.syncErrors.push(`VIDEO: ${message}`);
			if (run.uploaded > 0) showSuccess(get(t)('analysis.queuedUploadSent'));
			await this.refreshLocalData();
			this.#state.lastSyncAt = Date.now();
		} catch (error) {
			this.#state.syncErrors.push(errorText(error));
		} finally {
			this.#running = false;
			try {
				this.#planRetry(videoQueue().getQueue());
			} catch (error) {
				this.#state.syncErrors.push(`VIDEO: failed to schedule video retry: ${errorText(error)}`);
			}
			this.#publish();
		}
	}

	async refreshLocalData(): Promise<void> {
		if (!connectivity.isOnline) return;
		try {
			await coreData.refresh(['horses', 'analyses'], true);
			await advancedCache.delete(CacheKeys.HORSES);
			for (const horse of coreData.horses()) {
				try {
					const entries = await hostApiRequest<unknown>(`/horses/${horse.horseId}/diaries`);
					if (!Array.isArray(entries)) continue;
					const byId: Record<string, OfflineRecord> = {};
					for (const entry of entries as OfflineRecord[]) {
						byId[entry.diaryId] = { ...entry, id: entry.diaryId, updatedAt: entry.updatedAt ?? entry.createdAt };
					}
					await offlineDb.upsertMany(Collections.DIARIES, byId);
				} catch (error) {
					console.warn(`Failed to refresh diaries for horse ${horse.horseId}:`, error);
				}
			}
		} catch (error) {
			console.warn('Failed to refresh local data:', error);
		}
	}

	dismissErrors(): void {
		this.#state.syncErrors = [];
		this.#publish();
	}

	discardFailedVideos(): Promise<void> {
		return videoQueue().removePermanentFailures();
	}

	cleanup(): void {
		for (const unsubscribe of this.#unsubscribers.splice(0)) unsubscribe();
		if (this.#timer) clearTimeout(this.#timer);
		this.#timer = null;
	}
}

export type { SyncStore };

export const syncStore = new SyncStore();
