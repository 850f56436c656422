import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostCalls, installHostDouble, mockCommand, sendChannelMessage, uninstallHostDouble } from '$lib/host/testing';
import { validateVideo as lazyValidateVideo } from './validate-video';
import { runningScans, runVideoCheck, scanWholeVideo, validateVideo, WATCHDOG_ERROR } from './validate';
import type { FrameValidationResult } from './report';
import { horseFrames, resultDocument, track } from './test-documents';

const DOC: FrameValidationResult = resultDocument(
	horseFrames([...track([0.05, 0.95], 12), ...track([0.95, 0.05], 12)]),
	{ durationMs: 8000 }
);

/** A host whose check answers only when the test says so. */
function pendingCheck() {
	const state: {
		args: any;
		calls: number;
		finish: (doc?: FrameValidationResult) => void;
		fail: (error: string) => void;
	} = { args: null, calls: 0, finish: () => {}, fail: () => {} };
	const waiting: { resolve: (doc: unknown) => void; reject: (error: unknown) => void }[] = [];
	state.finish = (doc = DOC) => waiting.splice(0).forEach((w) => w.resolve(doc));
	state.fail = (error) => waiting.splice(0).forEach((w) => w.reject(error));
	mockCommand('validate_video_frames', (args) => {
		state.args = args;
		state.calls++;
		return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
	});
	return state;
}

/** What a check came to so far: "resolved", the error's message, or "pending". */
function watch(check: Promise<unknown>): () => Promise<string> {
	let outcome = 'pending';
	check.then(
		() => (outcome = 'resolved'),
		(error: Error) => (outcome = error.message)
	);
	return async () => {
		await settle();
		return outcome;
	};
}

/** Lets the bridge's promise chains run (they do not use the faked timers). */
async function settle(): Promise<void> {
	for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
}

let logs: string[];
let visibility: DocumentVisibilityState;

function setVisibility(state: DocumentVisibilityState): void {
	visibility = state;
	document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
	installHostDouble();
	mockCommand('plugin:os|platform', () => 'linux');
	logs = [];
	vi.spyOn(console, 'log').mockImplementation((prefix: unknown, line: unknown) => {
		if (prefix === '[Velmora validation]') logs.push(String(line).replace(/^\[\+\d+ms\] /, ''));
	});
	vi.spyOn(console, 'error').mockImplementation(() => {});
	visibility = 'visible';
	Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
	vi.useRealTimers();
	uninstallHostDouble();
	runningScans.clear();
});

describe('validateVideo', () => {
	it('asks the host with the exact arguments, passes progress on as fractions and builds the report', async () => {
		const host = pendingCheck();
		const fractions: number[] = [];
		const done = lazyValidateVideo('/videos/a b.mp4', { onProgress: (f) => fractions.push(f), maxFrames: 180 });
		await settle();
		expect(host.args).toEqual({
			path: '/videos/a b.mp4',
			opts: { samplesPerSecond: null, maxFrames: 180, inputSize: null, scoreThreshold: null, motionProbes: 24 },
			onProgress: { __velmoraChannel: expect.any(Number) }
		});
		sendChannelMessage(host.args.onProgress, { current: 1, total: 4 });
		sendChannelMessage(host.args.onProgress, { current: 4, total: 4 });
		host.finish();
		const report = await done;
		expect(fractions).toEqual([0.25, 1]);
		expect(report.framesSampled).toBe(24);
		expect(report.passes.map((p) => p.direction)).toEqual(['leftToRight', 'rightToLeft']);
		expect(report.warnings).toEqual([{ severity: 'info', code: 'bothDirectionsDetected' }]);
		expect(report.backgroundContrast).toBeDefined();
		expect(report.cameraShake).toBeUndefined();
	});

	it('rejects with the host’s error text unchanged', async () => {
		mockCommand('validate_video_frames', () => {
			throw 'ort load model: file not found';
		});
		await expect(validateVideo('/v.mp4')).rejects.toBe('ort load model: file not found');
	});
});

describe('runVideoCheck', () => {
	it('logs its steps, reports whole percents and logs progress in steps of 10', async () => {
		const host = pendingCheck();
		const percents: number[] = [];
		const done = runVideoCheck('/home/u/clips/trot.mp4', { onProgress: (p) => percents.push(p) });
		await settle();
		expect(host.args.opts.samplesPerSecond).toBeNull();
		expect(host.args.opts.maxFrames).toBeNull();
		for (const current of [5, 12, 20, 31]) sendChannelMessage(host.args.onProgress, { current, total: 100 });
		host.finish();
		await done;
		expect(percents).toEqual([5, 12, 20, 31]);
		expect(logs).toEqual([
			'Start | file: trot.mp4',
			'Platform: linux',
			'invoke validate_video_frames (sps=default)',
			'Progress: 5%',
			'Progress: 20%',
			'Progress: 31%',
			'Resolved | passes: 2 warnings: 1',
			'Done'
		]);
	});

	it.each([
		['ios', 2],
		['android', 2],
		['windows', null]
	])('asks for the sampling rate of %s', async (name, sps) => {
		mockCommand('plugin:os|platform', () => name);
		const host = pendingCheck();
		const done = runVideoCheck('/v.mp4');
		await settle();
		expect(host.args.opts.samplesPerSecond).toBe(sps);
		if (sps) expect(logs).toContain('Mobile → sps=2');
		host.finish();
		await done;
	});

	it('goes on without the platform when it cannot be read', async () => {
		mockCommand('plugin:os|platform', () => {
			throw 'no os plugin';
		});
		const host = pendingCheck();
		const done = runVideoCheck('/v.mp4');
		await settle();
		expect(logs).toContain('Platform detection failed: no os plugin');
		expect(host.args.opts.samplesPerSecond).toBeNull();
		host.finish();
		await done;
	});

	it('fails after 90 s without progress and drops the late result', async () => {
		const host = pendingCheck();
		const outcome = watch(runVideoCheck('/v.mp4'));
		await settle();
		await vi.advanceTimersByTimeAsync(89_999);
		expect(await outcome()).toBe('pending');
		await vi.advanceTimersByTimeAsync(1);
		expect(await outcome()).toBe(WATCHDOG_ERROR);
		expect(logs.slice(-2)).toEqual([`FAILED: ${WATCHDOG_ERROR}`, 'Done']);
		expect(console.error).toHaveBeenCalledWith('[VideoEditor] validation failed', expect.any(Error));
		host.finish();
		await settle();
	});

	it('counts visible time only: hidden for 60 s after 30 s, it fails at 90 s of visible time', async () => {
		pendingCheck();
		const outcome = watch(runVideoCheck('/v.mp4'));
		await settle();
		await vi.advanceTimersByTimeAsync(30_000);
		setVisibility('hidden');
		expect(logs).toContain('Watchdog paused (app in background), 60 s left');
		await vi.advanceTimersByTimeAsync(60_000);
		setVisibility('visible');
		await vi.advanceTimersByTimeAsync(59_999);
		expect(await outcome()).toBe('pending');
		await vi.advanceTimersByTimeAsync(1);
		expect(await outcome()).toBe(WATCHDOG_ERROR);
	});

	it('does not count time while the page starts hidden', async () => {
		visibility = 'hidden';
		pendingCheck();
		const outcome = watch(runVideoCheck('/v.mp4'));
		await settle();
		await vi.advanceTimersByTimeAsync(200_000);
		expect(await outcome()).toBe('pending');
		setVisibility('visible');
		await vi.advanceTimersByTimeAsync(90_000);
		expect(await outcome()).toBe(WATCHDOG_ERROR);
	});

	it('switches the watchdog off for good at the first message, even 0 of 1', async () => {
		const host = pendingCheck();
		const percents: number[] = [];
		const done = runVideoCheck('/v.mp4', { onProgress: (p) => percents.push(p) });
		await settle();
		await vi.advanceTimersByTimeAsync(80_000);
		sendChannelMessage(host.args.onProgress, { current: 0, total: 1 });
		await vi.advanceTimersByTimeAsync(300_000);
		setVisibility('hidden');
		setVisibility('visible');
		await vi.advanceTimersByTimeAsync(300_000);
		host.finish();
		const report = await done;
		expect(report.framesSampled).toBe(24);
		expect(percents).toEqual([0]);
		expect(logs).toContain('Progress: 0%');
		expect(logs.some((l) => l.startsWith('Watchdog paused'))).toBe(false);
	});

	it('rejects with the host’s error and logs it', async () => {
		const host = pendingCheck();
		const done = runVideoCheck('/v.mp4');
		const outcome = done.catch((error: unknown) => error);
		await settle();
		host.fail('ffmpeg: cannot determine video duration');
		expect(await outcome).toBe('ffmpeg: cannot determine video duration');
		expect(logs.slice(-2)).toEqual(['FAILED: ffmpeg: cannot determine video duration', 'Done']);
	});
});

describe('running scans', () => {
	it('lets a second scan of the same path join the running one: one host call, one report', async () => {
		const host = pendingCheck();
		const first: number[] = [];
		const second: number[] = [];
		const a = scanWholeVideo('/v.mp4', (p) => first.push(p));
		await settle();
		expect(host.args.opts.maxFrames).toBe(180);
		sendChannelMessage(host.args.onProgress, { current: 40, total: 180 });
		const b = scanWholeVideo('/v.mp4', (p) => second.push(p));
		expect(logs).toContain('Joined a running scan of this file at 22%');
		expect(runningScans.get('/v.mp4')!.listeners.size).toBe(2);
		sendChannelMessage(host.args.onProgress, { current: 90, total: 180 });
		host.finish();
		const [ra, rb] = await Promise.all([a, b]);
		expect(ra).toBe(rb);
		expect(host.calls).toBe(1);
		expect(first).toEqual([22, 50]);
		expect(second).toEqual([50]);
		expect(runningScans.has('/v.mp4')).toBe(false);
		expect(hostCalls('validate_video_frames')).toHaveLength(1);
	});

	it('does not log a join before any progress, and scans other paths on their own', async () => {
		const host = pendingCheck();
		const a = scanWholeVideo('/v.mp4');
		const b = scanWholeVideo('/v.mp4');
		const c = scanWholeVideo('/w.mp4');
		await settle();
		expect(logs.some((l) => l.startsWith('Joined'))).toBe(false);
		expect(host.calls).toBe(2);
		host.finish();
		await Promise.all([a, b, c]);
	});

	it('removes a failed scan and gives its error to everyone waiting', async () => {
		const host = pendingCheck();
		const a = scanWholeVideo('/v.mp4').catch((e: unknown) => e);
		const b = scanWholeVideo('/v.mp4').catch((e: unknown) => e);
		await settle();
		host.fail('ort session mutex poisoned');
		expect(await a).toBe('ort session mutex poisoned');
		expect(await b).toBe('ort session mutex poisoned');
		expect(runningScans.size).toBe(0);
		const again = scanWholeVideo('/v.mp4');
		await settle();
		expect(host.calls).toBe(2);
		host.finish();
		await again;
	});
});
