// The two pollers with fake timers: the progress poller's pace, time limit and
// stop, and the active-analysis watch's notifications.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const hostApiRequest = vi.hoisted(() => vi.fn());
vi.mock('$lib/api', async (original) => ({ ...(await original<typeof import('$lib/api')>()), hostApiRequest }));

import { ActiveAnalysisPoller, pollAnalysisProgress, type ActiveAnalysisChange } from './pollers';

/** Answers of one endpoint in order; the last repeats. An Error is thrown. */
function answer(byEndpoint: Record<string, unknown[]>) {
	hostApiRequest.mockImplementation(async (endpoint: string) => {
		const list = byEndpoint[endpoint];
		if (!list) throw new Error(`unexpected ${endpoint}`);
		const next = list.length > 1 ? list.shift() : list[0];
		if (next instanceof Error) throw next;
		return next;
	});
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
	vi.useFakeTimers();
	hostApiRequest.mockReset();
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('pollAnalysisProgress', () => {
	const calls = () => {
		const seen: unknown[] = [];
		return {
			seen,
			onProgress: (a: { status: string }, p: number | undefined) => seen.push(['progress', a.status, p]),
			onComplete: (a: { status: string }) => seen.push(['complete', a.status]),
			onError: (m: string) => seen.push(['error', m])
		};
	};

	it('asks at once, then every 4 s, and ends with completion at 100', async () => {
		answer({
			'/analyses/a%2F1/progress': [
				{ status: 'processing', progress: 40 },
				{ status: 'completed', progress: 99 }
			]
		});
		const c = calls();
		pollAnalysisProgress('a/1', c.onProgress, c.onComplete, c.onError);
		await flush();
		expect(c.seen).toEqual([['progress', 'processing', 40]]);
		await vi.advanceTimersByTimeAsync(3_999);
		expect(hostApiRequest).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(c.seen.slice(1)).toEqual([
			['progress', 'completed', 99],
			['progress', 'completed', 100],
			['complete', 'completed']
		]);
		await vi.advanceTimersByTimeAsync(20_000);
		expect(hostApiRequest).toHaveBeenCalledTimes(2);
	});

	it('reports a failure with 0 and goes on after failed requests', async () => {
		answer({ '/analyses/a/progress': [new Error('boom'), { status: 'failed' }] });
		const c = calls();
		pollAnalysisProgress('a', c.onProgress, c.onComplete, c.onError);
		await flush();
		await vi.advanceTimersByTimeAsync(4_000);
		expect(c.seen).toEqual([
			['error', 'boom'],
			['progress', 'failed', undefined],
			['progress', 'failed', 0],
			['complete', 'failed']
		]);
	});

	it('stops after 15 minutes with the time-out message', async () => {
		answer({ '/analyses/a/progress': [{ status: 'in_queue' }] });
		const c = calls();
		pollAnalysisProgress('a', c.onProgress, c.onComplete, c.onError);
		await vi.advanceTimersByTimeAsync(904_000);
		expect(c.seen.at(-1)).toEqual(['error', 'Analysis timeout: Exceeded 15 minutes']);
		const asked = hostApiRequest.mock.calls.length;
		await vi.advanceTimersByTimeAsync(60_000);
		expect(hostApiRequest.mock.calls.length).toBe(asked);
	});

	it.each([
		['a successful answer is dropped', { status: 'completed' }, []],
		['a failed request still reaches onError', new Error('late'), [['error', 'late']]]
	])('a stop during a request: %s, and no tick follows', async (_name, reply, expected) => {
		let release!: (v: unknown) => void;
		hostApiRequest.mockImplementation(
			() =>
				new Promise((resolve, reject) => {
					release = (v) => (v instanceof Error ? reject(v) : resolve(v));
				})
		);
		const c = calls();
		const stop = pollAnalysisProgress('a', c.onProgress, c.onComplete, c.onError);
		stop();
		release(reply);
		await vi.advanceTimersByTimeAsync(10_000);
		expect(c.seen).toEqual(expected);
		expect(hostApiRequest).toHaveBeenCalledTimes(1);
	});
});

describe('activeAnalysisPoller', () => {
	it('polls every 10 s from the first subscriber, notifies a change once to all and stops when nothing is active', async () => {
		answer({
			'/analyses/active/check': [
				{ hasActive: true },
				{ hasActive: true },
				{ hasActive: false, recentlyCompletedId: 'a1', recentlyCompletedStatus: 'completed' }
			]
		});
		const poller = new ActiveAnalysisPoller();
		const first: ActiveAnalysisChange[] = [];
		const second: ActiveAnalysisChange[] = [];
		poller.subscribe((c) => first.push(c));
		poller.subscribe(() => {
			throw new Error('a broken subscriber');
		});
		poller.subscribe((c) => second.push(c));
		await flush();
		expect(first).toEqual([{ isActive: true }]);
		await vi.advanceTimersByTimeAsync(10_000);
		expect(first).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(10_000);
		const done = { isActive: false, completedAnalysisId: 'a1', completedStatus: 'completed' };
		expect(first).toEqual([{ isActive: true }, done]);
		expect(second).toEqual([{ isActive: true }, done]);
		expect(poller.isPolling).toBe(false);
		await vi.advanceTimersByTimeAsync(60_000);
		expect(hostApiRequest).toHaveBeenCalledTimes(3);
		// Only a forced check reaches the remaining subscribers now.
		answer({ '/analyses/active/check': [{ hasActive: true }] });
		await poller.forceCheckActiveAnalyses();
		expect(first.at(-1)).toEqual({ isActive: true });
		expect(poller.isPolling).toBe(false);
	});

	it('does not report a completion adopted through syncState, but still a change of the active state', async () => {
		answer({
			'/analyses/active/check': [
				{ hasActive: false, recentlyCompletedId: 'old' },
				{ hasActive: true, recentlyCompletedId: 'old' }
			]
		});
		const poller = new ActiveAnalysisPoller();
		await poller.syncState();
		const seen: ActiveAnalysisChange[] = [];
		poller.subscribe((c) => seen.push(c));
		await flush();
		expect(seen).toEqual([{ isActive: true }]);
	});

	it('keeps its state and tells nobody when a check fails; the last unsubscribe stops it', async () => {
		answer({ '/analyses/active/check': [new Error('down')] });
		const poller = new ActiveAnalysisPoller();
		const seen: ActiveAnalysisChange[] = [];
		const stop = poller.subscribe((c) => seen.push(c));
		await vi.advanceTimersByTimeAsync(20_000);
		expect(seen).toEqual([]);
		expect(poller.isPolling).toBe(true);
		stop();
		stop();
		expect(poller.isPolling).toBe(false);
	});
});
