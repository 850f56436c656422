import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const backend = vi.hoisted(() => ({
	token: null as string | null,
	API_BASE_URL: 'http://localhost:7071/api'
}));
vi.mock('$lib/api/session-link', async () => ({
	API_BASE_URL: backend.API_BASE_URL,
	// The real one, over the mocked HTTP plugin below.
	backendFetch: (await import('$lib/api/authorized')).backendFetch,
	getToken: () => backend.token,
	getPlatformInfo: async () => ({ platform: 'desktop-linux', osVersion: '', appVersion: '1.4.2' }),
	newCorrelationId: () => 'corr-1'
}));
const hostFetch = vi.hoisted(() => vi.fn());
vi.mock('$lib/host/http', () => ({ fetch: hostFetch }));

import {
	bufferedEvents,
	flushClientTelemetry,
	normalizeRoute,
	recordMetric,
	resetClientTelemetryForTests,
	startClientTelemetry
} from './client-telemetry';
import { authorizationFor } from '$lib/api/authorized';

const reply = (status: number) => new Response(null, { status });
const values = () => bufferedEvents().map((e) => e.value);

beforeEach(() => {
	resetClientTelemetryForTests();
	backend.token = null;
	hostFetch.mockReset();
	sessionStorage.clear();
});

afterEach(() => {
	vi.useRealTimers();
});

describe('normalizeRoute', () => {
	it.each([
		['/app/horses/3F2504E0-4F89-11D3-9A0C-0305E82C3301/compare', '/app/horses/:id/compare'],
		['/app/analyses/42?tab=charts#top', '/app/analyses/:id'],
		['/App/Analyses/42/points', '/app/analyses/:id/points'],
		['/app/horses/h42', '/app/horses/h42'],
		['/' + 'x'.repeat(150), '/' + 'x'.repeat(99)]
	])('%s -> %s', (path, route) => {
		expect(normalizeRoute(path)).toBe(route);
	});
});

describe('recordMetric', () => {
	it('drops negative and non-finite values and rounds to two decimals', () => {
		for (const value of [-1, Number.NaN, Number.POSITIVE_INFINITY]) recordMetric('long_task_ms', value);
		recordMetric('route_transition_ms', 12.3456, '/app/horses/7');
		expect(bufferedEvents()).toEqual([
			{ name: 'route_transition_ms', value: 12.35, route: '/app/horses/:id', networkClass: 'unknown' }
		]);
	});

	it('takes the network class when the event is recorded', () => {
		vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		recordMetric('long_task_ms', 60);
		expect(bufferedEvents()[0].networkClass).toBe('offline');
	});

	it('keeps the 100 newest events and sends nothing while signed out', async () => {
		for (let i = 0; i < 130; i++) recordMetric('long_task_ms', i);
		await flushClientTelemetry();
		expect(values()).toEqual(Array.from({ length: 100 }, (_, i) => i + 30));
		expect(hostFetch).not.toHaveBeenCalled();
	});
});

describe('sending', () => {
	it('sends the 25 oldest events once 25 are recorded, with the token and a report of the platform', async () => {
		backend.token = 'access-1';
		hostFetch.mockResolvedValue(reply(202));
		for (let i = 0; i < 26; i++) recordMetric('long_task_ms', i);
		await vi.waitFor(() => expect(hostFetch).toHaveBeenCalledOnce());
		const [url, init] = hostFetch.mock.calls[0];
		expect(url).toBe('http://localhost:7071/api/telemetry/client');
		expect(init.method).toBe('POST');
		expect(init.headers).toEqual({
			'Content-Type': 'application/json',
			'X-Correlation-ID': 'corr-1',
			Authorization: authorizationFor('access-1')
		});
		const report = JSON.parse(init.body);
		expect(report).toEqual({
			release: '1.4.2',
			platform: 'desktop-linux',
			events: Array.from({ length: 25 }, (_, i) => ({ name: 'long_task_ms', value: i, networkClass: 'unknown' }))
		});
		await vi.waitFor(() => expect(values()).toEqual([25]));
	});

	it('puts a batch that failed with 500 back in front, in order, behind nothing', async () => {
		for (let i = 0; i < 30; i++) recordMetric('long_task_ms', i);
		backend.token = 'access-1';
		let answer: (r: Response) => void = () => {};
		hostFetch.mockReturnValue(new Promise<Response>((resolve) => (answer = resolve)));
		const sending = flushClientTelemetry();
		recordMetric('long_task_ms', 99);
		await flushClientTelemetry(); // a second flush does nothing while one runs
		answer(reply(500));
		await sending;
		expect(hostFetch).toHaveBeenCalledOnce();
		expect(values()).toEqual([...Array.from({ length: 30 }, (_, i) => i), 99]);
	});

	it('loses only what passes the limit when a failed batch comes back', async () => {
		backend.token = 'access-1';
		for (let i = 0; i < 24; i++) recordMetric('long_task_ms', i);
		let answer: (r: Response) => void = () => {};
		hostFetch.mockReturnValue(new Promise<Response>((resolve) => (answer = resolve)));
		recordMetric('long_task_ms', 24); // 25th: starts a send of all 25
		for (let i = 25; i < 105; i++) recordMetric('long_task_ms', i); // 80 more wait behind it
		answer(reply(503));
		await vi.waitFor(() => expect(values()).toHaveLength(100));
		expect(values()).toEqual(Array.from({ length: 100 }, (_, i) => i));
	});
});

describe('startClientTelemetry', () => {
	it('records a cold launch first, a warm one on a reload of the same window', () => {
		const stop = startClientTelemetry();
		stop();
		const again = startClientTelemetry();
		again();
		expect(bufferedEvents().map((e) => e.name)).toEqual(['app_launch_cold_ms', 'app_launch_warm_ms']);
		expect(bufferedEvents()[0].route).toBeUndefined();
	});

	it('flushes every 15 s, when the page hides and when stopped', async () => {
		vi.useFakeTimers();
		backend.token = 'access-1';
		hostFetch.mockResolvedValue(reply(200));
		const stop = startClientTelemetry();
		await vi.advanceTimersByTimeAsync(14_999);
		expect(hostFetch).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(1);
		expect(hostFetch).toHaveBeenCalledTimes(1);

		recordMetric('long_task_ms', 1);
		vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
		document.dispatchEvent(new Event('visibilitychange'));
		await vi.advanceTimersByTimeAsync(0);
		expect(hostFetch).toHaveBeenCalledTimes(2);

		recordMetric('long_task_ms', 2);
		stop();
		await vi.advanceTimersByTimeAsync(0);
		expect(hostFetch).toHaveBeenCalledTimes(3);
		await vi.advanceTimersByTimeAsync(30_000);
		expect(hostFetch).toHaveBeenCalledTimes(3);
	});
});
