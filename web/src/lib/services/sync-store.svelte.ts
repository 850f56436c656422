// The page's synchronisation: replays the change queue, then lets the upload
// queue send its waiting videos, then refreshes the local copies. It keeps the
// counters and error texts the application frame shows, and one timer that
// starts a run when the next video retry falls due.
import { t } from '$lib/i18n';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { connectivity } from '$lib/connectivity/connectivity.svelte';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import { belongsToCurrentUser, syncQueue, type SyncQueueItem, type SyncResult } from '$lib/offline/sync-queue';
import { hostApiRequest, hostUploadAnalysisVideo } from '$lib/api/session-link';
import { isVideoWaitingToSend, videoQueue, type VideoQueueItem } from './upload-queue-contract';
import { errorText } from '$lib/utils/error-text';
import { apiPath } from '$lib/api/api-path';

/** What the sync needs of the core data store (horses and recent analyses). */
export interface CoreDataAccess {
	refresh(resources: ('horses' | 'analyses')[], force: boolean): Promise<unknown>;
	horses(): { horseId: string }[];
}

/** What the sync needs of the page around it; the page's wiring (src/lib/wiring.ts) provides it. */
export interface SyncSurroundings {
	coreData: CoreDataAccess;
	/** The page's success toast. */
	showSuccess(message: string): void;
}

let surroundings: SyncSurroundings | null = null;

export function provideSyncSurroundings(next: SyncSurroundings): void {
	surroundings = next;
}

function around(): SyncSurroundings {
	if (!surroundings) throw new Error('The sync store is not joined to the page yet.');
	return surroundings;
}

/** Told of each analysis a sync run's upload started, by its id (the wizard and the analysis store follow it). */
export type VideoSentListener = (analysisId: string) => void;
const videoSentListeners = new Set<VideoSentListener>();

export function onQueuedVideoSent(listener: VideoSentListener): () => void {
	videoSentListeners.add(listener);
	return () => videoSentListeners.delete(listener);
}

function analysisIdOf(answer: unknown): string | null {
	const id = answer && typeof answer === 'object' ? (answer as { analysisId?: unknown }).analysisId : undefined;
	return typeof id === 'string' && id ? id : null;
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

class SyncStore {
	pendingSyncCount = $state(0);
	pendingVideoCount = $state(0);
	failedVideoCount = $state(0);
	nextVideoRetryAt = $state<number | null>(null);
	isUploadingVideos = $state(false);
	lastSyncAt = $state<number | null>(null);
	syncErrors = $state<string[]>([]);
	#queueSyncing = $state(false);
	#running = $state(false);

	readonly totalPendingCount = $derived(this.pendingSyncCount + this.pendingVideoCount + this.failedVideoCount);
	readonly isSyncing = $derived(this.#queueSyncing || this.#running);
	readonly isBusy = $derived(this.isSyncing || this.isUploadingVideos);
	readonly hasErrors = $derived(this.syncErrors.length > 0);

	#timer: ReturnType<typeof setTimeout> | null = null;
	/**
	 * When the run 2 s after start falls due. The queue's items usually arrive
	 * after its own init, with the user's activation, so the first list that
	 * holds a queued video arms it; the retry timer keeps it armed.
	 */
	#startupDue: number | null = null;
	#startupArmed = false;
	#unsubscribers: (() => void)[] = [];

	/** A plain copy of the state, for callers outside the page (the test hooks). */
	get state(): SyncState {
		return {
			pendingSyncCount: this.pendingSyncCount,
			pendingVideoCount: this.pendingVideoCount,
			failedVideoCount: this.failedVideoCount,
			nextVideoRetryAt: this.nextVideoRetryAt,
			totalPendingCount: this.totalPendingCount,
			isSyncing: this.isSyncing,
			isUploadingVideos: this.isUploadingVideos,
			isBusy: this.isBusy,
			lastSyncAt: this.lastSyncAt,
			syncErrors: [...this.syncErrors],
			hasErrors: this.hasErrors
		};
	}

	init(): void {
		this.cleanup();
		this.#unsubscribers.push(
			syncQueue.subscribe((items) => {
				this.pendingSyncCount = items.filter(belongsToCurrentUser).length;
				this.#queueSyncing = syncQueue.isSyncing();
			}),
			videoQueue().subscribe((items) => {
				this.#countVideos(items);
				this.#armStartupRun(items);
				this.#planRetry(items);
			}),
			syncQueue.onSyncResults((results) => {
				const failed = results.filter((r) => !r.success);
				if (failed.length === 0) return;
				this.syncErrors = failed.map(syncErrorEntry);
			})
		);
		// Counted also when the queue was loaded before this store started.
		syncQueue.init().then(
			() => {
				this.pendingSyncCount = syncQueue.pendingCount();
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
				this.syncErrors.push(`VIDEO: failed to initialize video uploads: ${errorText(error)}`);
			}
		);
	}

	#countVideos(items: VideoQueueItem[]): void {
		this.pendingVideoCount = items.filter(isVideoWaitingToSend).length;
		this.failedVideoCount = items.filter((i) => i.status === 'failed_permanent').length;
		// A video the page is sending by itself (the wizard's own upload) is being sent too, not waiting.
		this.isUploadingVideos = videoQueue().isUploading || items.some((i) => i.status === 'uploading');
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
			.filter(
				(i) => i.status === 'retry_wait' && typeof i.nextAttemptAt === 'number' && Number.isFinite(i.nextAttemptAt)
			)
			.map((i) => i.nextAttemptAt as number);
		this.nextVideoRetryAt = due.length ? Math.min(...due) : null;
		if (this.#startupDue !== null) {
			// Armed at start: due at its own time, whatever the retries say.
			this.#setTimer(Math.max(0, this.#startupDue - Date.now()));
			return;
		}
		const next = this.nextVideoRetryAt;
		if (!connectivity.isOnline || next === null) return;
		this.#setTimer(Math.max(MIN_RETRY_DELAY_MS, next - Date.now()));
	}

	async triggerSync(force = false): Promise<void> {
		if (!connectivity.isOnline || this.#running) return;
		this.#startupDue = null;
		this.syncErrors = [];
		this.#running = true;
		try {
			await syncQueue.processQueue(sendQueuedChange);
			const started: string[] = [];
			const run = await videoQueue().processQueue(
				async (item) => {
					const answer = await hostUploadAnalysisVideo(item);
					const id = analysisIdOf(answer);
					if (id) started.push(id);
					return answer;
				},
				{ force }
			);
			for (const message of run.errors) this.syncErrors.push(`VIDEO: ${message}`);
			if (run.uploaded > 0) around().showSuccess(t('analysis.queuedUploadSent'));
			for (const id of started) {
				for (const listener of videoSentListeners) {
					try {
						listener(id);
					} catch (error) {
						console.warn('A listener of a sent video failed:', error);
					}
				}
			}
			await this.refreshLocalData();
			this.lastSyncAt = Date.now();
		} catch (error) {
			this.syncErrors.push(errorText(error));
		} finally {
			this.#running = false;
			try {
				this.#planRetry(videoQueue().getQueue());
			} catch (error) {
				this.syncErrors.push(`VIDEO: failed to schedule video retry: ${errorText(error)}`);
			}
		}
	}

	async refreshLocalData(): Promise<void> {
		if (!connectivity.isOnline) return;
		try {
			await around().coreData.refresh(['horses', 'analyses'], true);
			await advancedCache.delete(CacheKeys.HORSES);
			for (const horse of around().coreData.horses()) {
				try {
					const entries = await hostApiRequest<unknown>(apiPath`/horses/${horse.horseId}/diaries`);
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
		this.syncErrors = [];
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
