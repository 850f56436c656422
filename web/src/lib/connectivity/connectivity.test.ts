// Health probes and the connectivity store against the fake back end, with
// fake timers for the schedule (the HTTP exchanges are real).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeBackend } from '../../../tests/fake-backend';
import { createConnectivity, isAccessError } from './connectivity.svelte';
import { checkApi, diagnoseConnection, explainApiFailure, internetWorks } from './health';
import { AccountChangedError } from '$lib/api/session-link';

const backend = useFakeBackend();

type Reply = { status?: number; drop?: boolean; delayMs?: number };

/** Scripts the health request and the two outside probes (blob store root, second probe root). */
async function scriptNetwork(health: Reply, blob: Reply, other: Reply): Promise<void> {
	await backend.fake.script('/api/health', health);
	await backend.fake.script('/', blob, { server: 'blob' });
	await backend.fake.script('/', other);
}

const ok = { status: 200 };
const down = { drop: true };

describe('health probes', () => {
	it.each([
		['200', ok, 'ok'],
		['404 counts as reachable', { status: 404 }, 'ok'],
		['499', { status: 499 }, 'ok'],
		['500', { status: 500 }, 'error'],
		['503', { status: 503 }, 'error'],
		['a dropped connection', down, 'error']
	])('checkApi: %s', async (_name, reply, expected) => {
		await backend.fake.script('/api/health', reply);
		expect(await checkApi()).toBe(expected);
		const [sent] = await backend.fake.requests('/api/health');
		expect(sent).toMatchObject({ method: 'GET' });
		expect(sent!.headers).not.toHaveProperty('authorization');
	});

	it('gives "timeout" when the health answer takes longer than the time-out', async () => {
		await backend.fake.script('/api/health', { status: 200, delayMs: 2000 });
		expect(await checkApi(100)).toBe('timeout');
	});

	it.each([
		['both probes answer', ok, ok, true],
		['only one answers, even with an error status', { status: 503 }, down, true],
		['neither answers', down, down, false]
	])('internetWorks: %s', async (_name, blob, other, expected) => {
		await scriptNetwork(ok, blob, other);
		expect(await internetWorks()).toBe(expected);
		const heads = await backend.fake.requests('/', { server: 'blob', method: 'HEAD' });
		expect(heads).toHaveLength(1);
	});

	it.each([
		['error', ok, ok, 'api-down'],
		['timeout', ok, down, 'api-slow'],
		['error', down, down, 'no-internet']
	] as const)('explainApiFailure(%s) with probes %o/%o → %s', async (health, blob, other, expected) => {
		await scriptNetwork(ok, blob, other);
		expect(await explainApiFailure(health)).toBe(expected);
	});

	it('diagnoses "offline" without a request when the system says so, and null when the back end answers', async () => {
		await scriptNetwork(ok, ok, ok);
		expect(await diagnoseConnection(4000, 3000)).toBeNull();
		vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		const before = (await backend.fake.requests()).length;
		expect(await diagnoseConnection(4000, 3000)).toBe('offline');
		expect(await backend.fake.requests()).toHaveLength(before);
	});

	it('tells access errors apart', () => {
		expect(isAccessError(new AccountChangedError())).toBe(true);
		for (const status of [401, 403, 404]) expect(isAccessError({ status })).toBe(true);
		for (const status of [400, 408, 500]) expect(isAccessError({ status })).toBe(false);
		expect(isAccessError(new Error('network'))).toBe(false);
	});
});

/** Until the running check ends, without moving the fake clock (vi.waitFor would). */
async function settle(store: { isChecking: boolean }): Promise<void> {
	do await new Promise((resolve) => setImmediate(resolve));
	while (store.isChecking);
}

describe('connectivity store', () => {
	beforeEach(() => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
	});
	afterEach(() => {
		vi.useRealTimers();
	});

	it.each([
		['the back end answers 503, the probes answer', 'api-down', { status: 503 }, ok, ok],
		['the health request drops, no probe answers', 'no-internet', down, down, down],
		['the health request drops, one probe answers', 'api-down', down, down, { status: 500 }]
	])('%s: online after one failure, %s after the second', async (_name, problem, health, blob, other) => {
		await scriptNetwork(health, blob, other);
		const store = createConnectivity();
		await store.checkConnection();
		expect([store.isOnline, store.problem]).toEqual([true, null]);
		// The quick retry 3 s later is the second failure in a row.
		await vi.advanceTimersByTimeAsync(3000);
		await settle(store);
		expect([store.isOnline, store.problem]).toEqual([false, problem]);
	});

	it('switches to "offline" on the system flag without any request, after two checks', async () => {
		vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		const store = createConnectivity();
		await store.checkConnection();
		expect(store.isOnline).toBe(true);
		await vi.advanceTimersByTimeAsync(3000);
		expect([store.isOnline, store.problem]).toEqual([false, 'offline']);
		expect(await backend.fake.requests()).toEqual([]);
	});

	it('calls reconnect listeners once when the back end comes back, and keeps going past a failing one', async () => {
		await scriptNetwork(down, down, down);
		const store = createConnectivity();
		await store.checkConnection();
		await store.checkConnection();
		expect(store.isOnline).toBe(false);
		const calls: string[] = [];
		vi.spyOn(console, 'error').mockImplementation(() => {});
		store.onReconnect(() => {
			calls.push('first');
			throw new Error('boom');
		});
		store.onReconnect(async () => {
			calls.push('second');
		});
		await backend.fake.script('/api/health', ok);
		await store.checkConnection();
		await store.checkConnection();
		expect([store.isOnline, store.problem]).toEqual([true, null]);
		expect(calls).toEqual(['first', 'second']);
		expect(console.error).toHaveBeenCalledWith('Reconnect listener error:', expect.any(Error));
	});

	it('does not go offline within 10 s of becoming visible; its retry waits for the end of the grace', async () => {
		await scriptNetwork(down, down, down);
		const store = createConnectivity();
		const stop = store.init()!;
		await settle(store);
		vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
		document.dispatchEvent(new Event('visibilitychange'));
		await vi.advanceTimersByTimeAsync(1500); // the check after becoming visible
		await settle(store);
		const startedAt = Date.now();
		const before = (await backend.fake.requests('/api/health')).length;
		// Startup checks (3 s, 8 s) fall into the grace window too.
		await vi.advanceTimersByTimeAsync(8400);
		await settle(store);
		expect(store.isOnline).toBe(true);
		expect((await backend.fake.requests('/api/health')).length).toBeGreaterThan(before);
		expect(Date.now() - startedAt).toBeLessThan(10000);
		// After the grace window two failures in a row switch to offline.
		await vi.advanceTimersByTimeAsync(15000);
		await settle(store);
		expect([store.isOnline, store.problem]).toEqual([false, 'no-internet']);
		stop();
	});

	it('runs the start-up checks at 0, 1, 3, 8 and 20 s, then every 30 s, and the clean-up stops them', async () => {
		await scriptNetwork(ok, ok, ok);
		const store = createConnectivity();
		const t0 = Date.now();
		const stop = store.init()!;
		const count = async () => (await backend.fake.requests('/api/health')).length;
		await settle(store);
		expect(await count()).toBe(1);
		for (const [at, expected] of [
			[1000, 2],
			[3000, 3],
			[8000, 4],
			[20000, 5],
			[30000, 6],
			[60000, 7]
		] as const) {
			await vi.advanceTimersByTimeAsync(t0 + at - Date.now());
			await settle(store);
			expect(await count()).toBe(expected);
		}
		stop();
		await vi.advanceTimersByTimeAsync(120000);
		expect(await count()).toBe(7);
	});
});
