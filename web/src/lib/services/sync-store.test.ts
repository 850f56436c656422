// The sync store's runs, counters, error entries and retry timer. The change
// queue runs on the real host's files; the upload queue is a stand-in with the
// contract's shape (its own module is the upload's).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, startRealHost, type RealHost, reloadPageModules } from '$lib/host/real-host';
import type { VideoQueueItem, VideoQueueRunResult, VideoUploadQueue } from './upload-queue-contract';

let host: RealHost;
let store: typeof import('./sync-store.svelte');
let queue: typeof import('$lib/offline/sync-queue');
let connectivity: typeof import('$lib/connectivity/connectivity.svelte');

class FakeUploads implements VideoUploadQueue {
	items: VideoQueueItem[] = [];
	isUploading = false;
	run: VideoQueueRunResult = { uploaded: 0, retryScheduled: 0, permanentlyFailed: 0, errors: [], nextRetryAt: null };
	forced: boolean[] = [];
	listeners: ((items: VideoQueueItem[]) => void)[] = [];
	async init() {}
	subscribe(listener: (items: VideoQueueItem[]) => void) {
		this.listeners.push(listener);
		listener(this.items);
		return () => {};
	}
	getQueue() {
		return this.items.map((i) => ({ ...i }));
	}
	async processQueue(_upload: unknown, options?: { force?: boolean }) {
		this.forced.push(!!options?.force);
		return this.run;
	}
	async removePermanentFailures() {
		this.items = this.items.filter((i) => i.status !== 'failed_permanent');
	}
	suspend() {}
	async activateForUser() {}
}

/** The success toasts the sync showed. */
const toasts: string[] = [];

async function freshModules(uploads: FakeUploads): Promise<void> {
	await reloadPageModules(host);
	await import('$lib/api/session-link');
	await signInAs('u1');
	(await import('./upload-queue-contract')).provideVideoQueue(uploads);
	toasts.length = 0;
	(await import('./sync-store.svelte')).provideSyncSurroundings({
		coreData: { refresh: async () => {}, horses: () => [] },
		showSuccess: (message) => void toasts.push(message)
	});
	queue = await import('$lib/offline/sync-queue');
	connectivity = await import('$lib/connectivity/connectivity.svelte');
	store = await import('./sync-store.svelte');
}

async function goOffline(): Promise<void> {
	vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
	await connectivity.connectivity.checkConnection();
	await connectivity.connectivity.checkConnection();
	expect(connectivity.connectivity.isOnline).toBe(false);
}

describe.skipIf(!realHostAvailable())('syncStore', () => {
	let uploads: FakeUploads;
	beforeEach(async () => {
		host = await startRealHost();
		uploads = new FakeUploads();
		await freshModules(uploads);
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(console, 'info').mockImplementation(() => {});
	});
	afterEach(async () => {
		store.syncStore.cleanup();
		vi.useRealTimers();
		await host.close();
	});

	it.each([
		['300 ms away', 300, 1000],
		['90 s away', 90000, 90000]
	])('starts a run for a video retry %s after %s ms', async (_name, away, expected) => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1_000_000 });
		uploads.items = [
			{ id: 'v1', status: 'retry_wait', nextAttemptAt: Date.now() + away },
			{ id: 'v2', status: 'retry_wait', nextAttemptAt: Date.now() + away + 5000 }
		];
		store.syncStore.init();
		await vi.advanceTimersByTimeAsync(0);
		expect(store.syncStore.state.nextVideoRetryAt).toBe(1_000_000 + away);
		await vi.advanceTimersByTimeAsync(expected - 1);
		expect(uploads.forced).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		await vi.waitFor(() => expect(uploads.forced).toEqual([false]));
	});

	// The queue loads the user's videos at activation, usually after its own
	// init: the run 2 s after start waits for them, and a later change of the
	// list does not cancel it.
	it('runs 2 s after start for a video the queue loads after its init', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 1_000_000 });
		store.syncStore.init();
		await vi.advanceTimersByTimeAsync(500);
		uploads.items = [{ id: 'v1', status: 'queued' }];
		for (const listener of uploads.listeners) listener(uploads.getQueue());
		await vi.advanceTimersByTimeAsync(1000);
		for (const listener of uploads.listeners) listener(uploads.getQueue());
		await vi.advanceTimersByTimeAsync(999);
		expect(uploads.forced).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		await vi.waitFor(() => expect(uploads.forced).toEqual([false]));
		await vi.advanceTimersByTimeAsync(60_000);
		expect(uploads.forced).toEqual([false]);
	});

	it('plans no timer while offline, and a run while offline returns without touching the errors', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
		await goOffline();
		uploads.items = [{ id: 'v1', status: 'retry_wait', nextAttemptAt: Date.now() + 300 }];
		store.syncStore.init();
		await vi.advanceTimersByTimeAsync(120000);
		expect(uploads.forced).toEqual([]);
		store.syncStore.dismissErrors();
		uploads.run = { ...uploads.run, errors: ['x'] };
		await store.syncStore.triggerSync(true);
		expect(uploads.forced).toEqual([]);
	});

	it('counts the user’s changes and the videos, and lists discarded changes before failed videos', async () => {
		uploads.items = [
			{ id: 'a', status: 'queued' },
			{ id: 'b', status: 'uploading' },
			{ id: 'c', status: 'failed_permanent' }
		];
		await queue.syncQueue.enqueue({
			operation: 'update',
			entityType: 'horse',
			entityId: 'h1',
			endpoint: '/horses/h1',
			method: 'PUT',
			body: {}
		});
		await signInAs('u2');
		await queue.syncQueue.enqueue({
			operation: 'update',
			entityType: 'horse',
			entityId: 'h2',
			endpoint: '/horses/h2',
			method: 'PUT',
			body: {}
		});
		await signInAs('u1');
		store.syncStore.init();
		await vi.waitFor(() => expect(store.syncStore.state.pendingSyncCount).toBe(1));
		expect(store.syncStore.state).toMatchObject({ pendingVideoCount: 2, failedVideoCount: 1, totalPendingCount: 4 });

		host.double.mockCommand('host_api_request', () => Promise.reject('API error 404: {"message":"gone"}'));
		uploads.run = {
			uploaded: 1,
			retryScheduled: 0,
			permanentlyFailed: 1,
			errors: ['Video file missing'],
			nextRetryAt: null
		};
		await store.syncStore.triggerSync(true);
		expect(store.syncStore.state.syncErrors).toEqual(['SYNC_DISCARDED:404', 'VIDEO: Video file missing']);
		expect(uploads.forced).toEqual([true]);
		expect(store.syncStore.state.lastSyncAt).not.toBeNull();
		expect(store.syncStore.state.pendingSyncCount).toBe(0);
		expect(toasts).toEqual(['Video sent: the analysis has started']);

		await store.syncStore.discardFailedVideos();
		expect(uploads.items.map((i) => i.id)).toEqual(['a', 'b']);
	});

	it('keeps a change that failed for a passing reason, with its message as the error', async () => {
		await queue.syncQueue.enqueue({
			operation: 'update',
			entityType: 'horse',
			entityId: 'h1',
			endpoint: '/horses/h1',
			method: 'PUT',
			body: {}
		});
		store.syncStore.init();
		host.double.mockCommand('host_api_request', () => Promise.reject('API error 503: {"message":"busy"}'));
		await store.syncStore.triggerSync();
		expect(store.syncStore.state.syncErrors).toEqual(['busy']);
		expect(await queue.syncQueue.getQueue()).toHaveLength(1);
	});
	it.each([
		['a video the page is sending by itself', [{ id: 'v1', status: 'uploading' }], true],
		['a video waiting for the connection (it does not)', [{ id: 'v1', status: 'queued' }], false]
	] as const)('%s counts as being sent, not as waiting', async (_name, items, sending) => {
		uploads.items = items.map((i) => ({ ...i }));
		store.syncStore.init();
		for (const listener of uploads.listeners) listener(uploads.getQueue());
		await vi.waitFor(() => expect(store.syncStore.state.pendingVideoCount).toBe(1));
		expect(store.syncStore.state.isUploadingVideos).toBe(sending);
		expect(store.syncStore.state.isBusy).toBe(sending);
	});
	it('tells its listeners which analysis each video it sent started', async () => {
		const seen: string[] = [];
		const stop = store.onQueuedVideoSent((id) => seen.push(id));
		host.double.mockCommand('host_upload_analysis_video', () =>
			Promise.resolve({ analysisId: 'a-7', status: 'pending' })
		);
		const item = {
			id: 'v1',
			localVideoPath: '/tmp/x.mp4',
			fileName: 'x.mp4',
			horseId: 'h1',
			direction: 'left_to_right',
			gait: 'walk'
		};
		uploads.processQueue = async (upload: unknown) => {
			await (upload as (i: typeof item) => Promise<unknown>)(item);
			return { ...uploads.run, uploaded: 1 };
		};
		store.syncStore.init();
		await store.syncStore.triggerSync(true);
		stop();
		expect(seen).toEqual(['a-7']);
	});
});
