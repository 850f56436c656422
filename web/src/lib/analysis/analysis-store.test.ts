// The upload-state store with fake timers: upload speed and connection
// quality, rounding, the completion check with its outcomes, toasts and
// navigation, and the following of analyses started elsewhere.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const hostApiRequest = vi.hoisted(() => vi.fn());
const getAnalysis = vi.hoisted(() => vi.fn());
const getAnalysesPage = vi.hoisted(() => vi.fn());
const goto = vi.hoisted(() => vi.fn(async () => {}));
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('$lib/api', async (original) => ({ ...(await original<typeof import('$lib/api')>()), hostApiRequest }));
vi.mock('$lib/services/analyses', async (original) => ({
	...(await original<typeof import('$lib/services/analyses')>()),
	getAnalysis,
	getAnalysesPage
}));
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('svelte-sonner', () => ({ toast }));

import { AnalysisStore } from './analysis-store.svelte';
import { activeAnalysisPoller } from './pollers';
import { beginAccountChange, completeAccountChange } from '$lib/account/account-generation';

let store: AnalysisStore;
let toastId = 0;
const flush = () => vi.advanceTimersByTimeAsync(0);

function at(path: string): void {
	history.replaceState(null, '', path);
}

/** Progress answers by analysis id, in order, the last repeating; the active check answers `active`. */
function backEnd(progress: Record<string, unknown[]>, active: unknown = { hasActive: false }): void {
	hostApiRequest.mockImplementation(async (endpoint: string) => {
		if (endpoint === '/analyses/active/check') return active;
		const id = /^\/analyses\/([^/]+)\/progress$/.exec(endpoint)?.[1];
		const list = id ? progress[decodeURIComponent(id)] : undefined;
		if (!list) throw new Error(`unexpected ${endpoint}`);
		return list.length > 1 ? list.shift() : list[0];
	});
}

beforeEach(() => {
	vi.useFakeTimers({ now: 1_000_000 });
	store = new AnalysisStore();
	for (const mock of [hostApiRequest, getAnalysis, getAnalysesPage, goto, toast.success, toast.error, toast.info])
		mock.mockReset();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	at('/app/analyses');
});
afterEach(() => {
	store.clearAllStates();
	activeAnalysisPoller.stopPolling();
	activeAnalysisPoller.callbacks.length = 0;
	vi.useRealTimers();
});

describe('upload speed and connection quality', () => {
	it('averages the speed (1 MB/s, then 1.4 MB/s) and counts 5 s left as good', () => {
		store.setUploadProgress(0, 10_000_000, false);
		expect(store.uploadState).toEqual({ fraction: 0, bytesPerSecond: null, secondsLeft: null, retrying: false });
		vi.advanceTimersByTime(1000);
		store.setUploadProgress(1_000_000, 10_000_000, false);
		expect(store.uploadState?.bytesPerSecond).toBe(1_000_000);
		vi.advanceTimersByTime(1000);
		store.setUploadProgress(3_000_000, 10_000_000, false);
		expect(store.uploadState?.bytesPerSecond).toBeCloseTo(1_400_000);
		expect(store.uploadState?.secondsLeft).toBeCloseTo(5);
		expect(store.uploadState?.fraction).toBe(0.3);
		expect(store.connectionQuality).toBe('good');
	});

	it.each([
		['61 s left is slow', 1_000, 62_000, false, 'slow'],
		['60 s left is good', 1_000, 61_000, false, 'good'],
		['retrying whatever the time left', 1_000, 2_000, true, 'retrying']
	])('%s', (_name, rate, total, retrying, quality) => {
		store.setUploadProgress(0, total, false);
		vi.advanceTimersByTime(1000);
		store.setUploadProgress(rate, total, retrying);
		expect(store.connectionQuality).toBe(quality);
	});

	it('measures over the whole stall when a retry notice repeats the count', () => {
		store.setUploadProgress(0, 100_000_000, false);
		vi.advanceTimersByTime(1000);
		store.setUploadProgress(1_000_000, 100_000_000, false);
		vi.advanceTimersByTime(10_000);
		store.setUploadProgress(1_000_000, 100_000_000, true);
		expect(store.uploadState?.bytesPerSecond).toBe(1_000_000);
		vi.advanceTimersByTime(1000);
		store.setUploadProgress(2_100_000, 100_000_000, false);
		// 1.1 MB over 11 s = 100 kB/s measured: 0.6 × 1 MB/s + 0.4 × 100 kB/s.
		expect(store.uploadState?.bytesPerSecond).toBeCloseTo(640_000);
		store.clearUploadProgress();
		expect(store.connectionQuality).toBe('good');
	});
});

describe('setProgress', () => {
	it.each([
		[104.6, 100],
		[12.5, 13],
		[12.49, 12],
		[-3, 0],
		[Number.NaN, 0]
	])('%s is stored as %s', (given, stored) => {
		store.setProgress(given, 'm');
		expect(store.progress).toBe(stored);
		expect(store.progressMessage).toBe('m');
	});
});

describe('the completion check', () => {
	function track(id: string): void {
		store.setAnalyzing(true);
		store.setAnalysisInProgress(true);
		store.setCurrentAnalysisId(id);
	}

	it('on the new-analysis page: a completed poll, 500 ms, the record, a toast and the result page', async () => {
		at('/app/analyses/new');
		backEnd({ a1: [{ status: 'completed', progress: 100 }] });
		getAnalysis.mockResolvedValue({ analysisId: 'a1', status: 'warning' });
		track('a1');
		await flush();
		expect(store.progress).toBe(100);
		expect(store.progressMessage).toBe('Analysis Complete');
		expect(getAnalysis).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(500);
		expect(getAnalysis).toHaveBeenCalledWith('a1', false);
		expect(toast.success).toHaveBeenCalledWith('Analysis Completed!', {
			description: 'Your analysis has been completed with warnings.',
			duration: 5000
		});
		expect(goto).toHaveBeenCalledWith('/app/analyses/a1');
		expect(store.analyzing).toBe(false);
		expect(store.currentAnalysisId).toBeNull();
	});

	it('stopping the progress poller within the 500 ms prevents the check', async () => {
		backEnd({ a2: [{ status: 'completed' }] });
		track('a2');
		await flush();
		store.stopProgressPolling();
		await vi.advanceTimersByTimeAsync(1000);
		expect(getAnalysis).not.toHaveBeenCalled();
	});

	it('a failed analysis sets the failure and toasts once elsewhere, not again within five minutes', async () => {
		const id = `a-fail-${++toastId}`;
		backEnd({ [id]: [{ status: 'failed' }] });
		getAnalysis.mockResolvedValue({ analysisId: id, status: 'failed', errorMessage: 'stopped: E_VIDEO_TOO_DARK' });
		track(id);
		await flush();
		expect(store.analysisFailure).toEqual({
			rawMessage: 'stopped: E_VIDEO_TOO_DARK',
			errorCode: 'stopped: E_VIDEO_TOO_DARK',
			analysisId: id
		});
		expect(toast.error).toHaveBeenCalledWith('Analysis Failed ❌', {
			description: expect.stringContaining('The video is too dark'),
			duration: 5000
		});
		store.handleAnalysisError('again', id);
		expect(toast.error).toHaveBeenCalledTimes(1);
		expect(goto).not.toHaveBeenCalled();
	});

	it('on the new-analysis page a failure shows no toast (the page shows the panel)', () => {
		at('/app/analyses/new');
		store.handleAnalysisError('Analysis failed on server', 'x');
		expect(store.analysisFailure?.analysisId).toBe('x');
		expect(toast.error).not.toHaveBeenCalled();
	});

	it('three failed reads are not a success: it says the result is not known yet and polls on', async () => {
		at('/app/analyses/new');
		backEnd({ a3: [{ status: 'completed' }] });
		getAnalysis.mockRejectedValue(new Error('offline'));
		track('a3');
		await flush();
		await vi.advanceTimersByTimeAsync(500 + 2000 + 4000);
		expect(getAnalysis).toHaveBeenCalledTimes(3);
		expect(toast.success).not.toHaveBeenCalled();
		expect(goto).not.toHaveBeenCalled();
		expect(store.currentAnalysisId).toBe('a3');
		expect(store.progressMessage).toMatch(/could not be read yet/);
		// The polling goes on; once the record can be read the outcome is shown.
		getAnalysis.mockResolvedValue({ analysisId: 'a3', status: 'completed' });
		await vi.advanceTimersByTimeAsync(600);
		expect(store.progressMessage).toMatch(/could not be read yet/);
		expect(goto).toHaveBeenCalledWith('/app/analyses/a3');
		expect(toast.success).toHaveBeenCalledTimes(1);
	});

	it('each read is limited to 15 s', async () => {
		backEnd({ a4: [{ status: 'completed' }] });
		getAnalysis.mockImplementation(() => new Promise(() => {}));
		track('a4');
		await flush();
		await vi.advanceTimersByTimeAsync(500 + 15_000 + 2_000 + 15_000 + 4_000 + 15_000);
		expect(getAnalysis).toHaveBeenCalledTimes(3);
		expect(toast.success).not.toHaveBeenCalled();
	});

	it('an account change during the check abandons it without a change or toast', async () => {
		backEnd({ a5: [{ status: 'completed' }] });
		getAnalysis.mockImplementation(async () => {
			beginAccountChange();
			completeAccountChange();
			throw new Error('gone');
		});
		track('a5');
		await flush();
		await vi.advanceTimersByTimeAsync(10_000);
		expect(getAnalysis).toHaveBeenCalledTimes(1);
		expect(store.currentAnalysisId).toBe('a5');
		expect(toast.success).not.toHaveBeenCalled();
		expect(toast.error).not.toHaveBeenCalled();
	});
});

describe('following analyses through the active watch', () => {
	it('adopts a completion while nothing is tracked and toasts it; ignores one of another analysis while tracking', async () => {
		backEnd({}, { hasActive: false, recentlyCompletedId: 'done-1', recentlyCompletedStatus: 'completed' });
		getAnalysis.mockResolvedValue({ analysisId: 'done-1', status: 'completed' });
		store.setAnalysisInProgress(true);
		// The poller has not seen any completion yet: its sync adopts the one
		// of the answer, so the store is told only of a later one.
		hostApiRequest.mockResolvedValueOnce({ hasActive: true });
		await store.startPolling();
		await flush();
		await vi.advanceTimersByTimeAsync(10_000);
		expect(getAnalysis).toHaveBeenCalledWith('done-1', false);
		expect(toast.success).toHaveBeenCalledTimes(1);
		expect(goto).not.toHaveBeenCalled();
		expect(store.isPolling).toBe(false);
	});

	it('shouldBlockNewAnalysis answers the back end, and false when the check fails', async () => {
		hostApiRequest.mockResolvedValueOnce({ hasActive: true });
		expect(await store.shouldBlockNewAnalysis()).toBe(true);
		hostApiRequest.mockRejectedValueOnce(new Error('down'));
		expect(await store.shouldBlockNewAnalysis()).toBe(false);
	});

	it('queued and cleared states', () => {
		store.setAnalyzing(true);
		store.setSubmittedAnalysisId('s');
		store.setVideoUploaded(true);
		store.setUploadQueued();
		expect([store.analyzing, store.uploadQueued, store.videoUploaded, store.submittedAnalysisId]).toEqual([
			false,
			true,
			true,
			's'
		]);
		store.clearAllStates();
		expect([store.uploadQueued, store.videoUploaded, store.submittedAnalysisId]).toEqual([false, false, null]);
	});
});

describe('an analysis whose video the upload queue sent in the background', () => {
	it('is followed from the queued state: the wizard leaves "not sent yet" for the progress, which is polled', async () => {
		backEnd({ 'a-9': [{ status: 'processing', progress: 40, progressMessage: 'Tracking the legs' }] });
		store.setUploadQueued();
		store.followSentAnalysis('a-9');
		await flush();
		expect(store).toMatchObject({
			uploadQueued: false,
			analyzing: true,
			videoUploaded: true,
			currentAnalysisId: 'a-9',
			submittedAnalysisId: 'a-9'
		});
		expect(hostApiRequest).toHaveBeenCalledWith('/analyses/a-9/progress');
		expect(store.progress).toBe(40);
		expect(store.progressMessage).toBe('Tracking the legs');
	});

	it.each([
		['a run of this page is on show', (s: AnalysisStore) => s.setAnalyzing(true)],
		['a failure is on show', (s: AnalysisStore) => s.handleAnalysisError('E_VIDEO_TOO_DARK', 'a-1')]
	])('is not followed when %s', async (_name, arrange) => {
		backEnd({});
		arrange(store);
		store.followSentAnalysis('a-9');
		await flush();
		expect(store.currentAnalysisId).toBeNull();
		expect(hostApiRequest).not.toHaveBeenCalledWith('/analyses/a-9/progress');
	});

	it.each([
		[
			'the newest running one is followed',
			[
				{ analysisId: 'a-2', status: 'completed' },
				{ analysisId: 'a-1', status: 'in_queue' }
			],
			true,
			'a-1'
		],
		['none listed as running: nothing to show as progress', [{ analysisId: 'a-2', status: 'pending' }], false, null]
	] as const)('the wizard opened while the back end reports one running: %s', async (_name, items, followed, id) => {
		backEnd({ 'a-1': [{ status: 'in_queue', progress: 5 }] });
		getAnalysesPage.mockResolvedValue({ items });
		await expect(store.followActiveAnalysis()).resolves.toBe(followed);
		expect(store.currentAnalysisId).toBe(id);
	});
});
