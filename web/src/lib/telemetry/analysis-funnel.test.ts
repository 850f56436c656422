// The analysis funnel: the flow record with a fake clock and jsdom's local
// storage, and its three senders against the fake back end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import { provideSessionAccess } from '$lib/api/session-access';
import { useFakeBackend } from '../../../tests/fake-backend';
import { signInAs, tokenOf } from '../../../tests/signed-in';
import type { AnalysisFlow } from './analysis-funnel';
import { signedOut } from '$lib/testing/wiring';

type Funnel = typeof import('./analysis-funnel');

const backend = useFakeBackend();
const ROUTE = `${new URL(API_BASE).pathname}/telemetry/analysis-funnel`;
const T0 = Date.UTC(2026, 4, 2, 9, 30, 0);
const PLATFORM = { platform: 'desktop-linux', appVersion: '1.4.2', osVersion: '12' };

let funnel: Funnel;
let userId: string | null;
let provide = provideSessionAccess;

/** A fresh page load over the same local storage, signed in as `who`. */
async function restart(who: string | null = 'u-anna'): Promise<void> {
	vi.resetModules();
	(await import('$lib/host/runtime')).installRuntime(backend.host.runtime);
	funnel = await import('./analysis-funnel');
	provide = (await import('$lib/api/session-access')).provideSessionAccess;
	await signIn(who);
}

async function signIn(who: string | null): Promise<void> {
	userId = who;
	await signInAs(who);
	const token = () => (userId ? tokenOf(userId) : null);
	provide({
		getValidAuthToken: async () => token(),
		refreshCurrentSession: async () => null,
		getToken: token,
		knownSecrets: () => []
	});
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');
const flow = (): AnalysisFlow | null => stored('velmora-analysis-flow');
const outbox = (): AnalysisFlow[] | null => stored('velmora-analysis-flow-outbox');
const at = (ms: number) => vi.setSystemTime(T0 + ms);

async function sent(count = 1): Promise<Record<string, any>[]> {
	return vi.waitFor(
		async () => {
			const requests = await backend.fake.requests(ROUTE, { method: 'POST' });
			if (requests.length < count) throw new Error(`${requests.length} of ${count} posts so far`);
			return requests.map((r) => JSON.parse(r.body));
		},
		{ timeout: 20000, interval: 20 }
	);
}

beforeEach(async () => {
	localStorage.clear();
	vi.useFakeTimers({ toFake: ['Date'] });
	at(0);
	backend.host.mockCommand('plugin:os|platform', () => 'linux');
	backend.host.mockCommand('plugin:os|version', () => '12');
	backend.host.mockCommand('plugin:app|version', () => '1.4.2');
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	await restart();
});

afterEach(() => {
	vi.useRealTimers();
	vi.restoreAllMocks();
	provide(signedOut);
});

describe('the flow record', () => {
	it('stamps steps with their time, keeps data as short texts and drops the 26th step', () => {
		funnel.startAnalysisFlow('upload', 'h1');
		at(1_500);
		funnel.trackAnalysisFunnel('upload_selected', {
			fileType: 'mov',
			none: null,
			missing: undefined,
			empty: '',
			sizeMB: 12.5
		});
		at(2_000);
		funnel.trackAnalysisFunnel('video_load_failed', { error: 'x'.repeat(300) });
		expect(flow()).toEqual({
			startedAt: T0,
			updatedAt: T0 + 2_000,
			source: 'upload',
			horseId: 'h1',
			steps: [
				{ step: 'upload_selected', t: 1_500, d: { fileType: 'mov', sizeMB: '12.5' } },
				{ step: 'video_load_failed', t: 2_000, d: { error: 'x'.repeat(200) } }
			]
		});

		for (let i = 0; i < 23; i++) funnel.trackAnalysisFunnel('back_to_auto');
		expect(flow()!.steps).toHaveLength(25);
		at(9_000);
		funnel.trackAnalysisFunnel('confirmed', { clipS: 20 });
		expect(flow()!.steps).toHaveLength(25);
		expect(flow()!.steps.at(-1)!.step).toBe('back_to_auto');
		expect(flow()!.updatedAt).toBe(T0 + 2_000);
	});

	it('counts repeated app_backgrounded in one step, and ignores it while a native dialog is up', () => {
		funnel.startAnalysisFlow('upload', null);
		for (let i = 0; i < 3; i++) funnel.trackAnalysisFunnel('app_backgrounded');
		expect(flow()!.steps).toEqual([{ step: 'app_backgrounded', t: 0, n: 3 }]);

		funnel.startAnalysisFlow('upload', null);
		funnel.setFunnelExternalUi(true);
		funnel.trackAnalysisFunnel('app_backgrounded');
		funnel.trackAnalysisFunnel('upload_cancelled');
		funnel.setFunnelExternalUi(false);
		funnel.trackAnalysisFunnel('app_backgrounded');
		expect(flow()!.steps.map((s) => [s.step, s.n])).toEqual([
			['upload_cancelled', undefined],
			['app_backgrounded', undefined]
		]);
	});

	it('records nothing without a flow, and takes bad stored JSON for none', () => {
		funnel.trackAnalysisFunnel('upload_selected', { fileType: 'mp4' });
		expect(flow()).toBeNull();
		localStorage.setItem('velmora-analysis-flow', '{not json');
		expect(() => funnel.trackAnalysisFunnel('upload_selected')).not.toThrow();
		funnel.endAnalysisFlow('kept');
		expect(outbox()).toBeNull();
	});
});

describe('summary lines', () => {
	const steps = (...list: [string, number, Record<string, string>?][]) =>
		list.map(([step, t, d]) => ({ step, t, ...(d ? { d } : {}) }));
	it.each([
		[
			'the pre-analysis outcome',
			steps(['upload_selected', 900], ['preanalysis_result', 42_400, { outcome: 'ready' }]),
			42_400,
			'upload: pre-analysis ready after 42s'
		],
		[
			'"?" for a pre-analysis without outcome',
			steps(['preanalysis_result', 3_000]),
			3_000,
			'upload: pre-analysis ? after 3s'
		],
		[
			'the last step before backgrounding',
			steps(['confirmed', 10_000], ['app_backgrounded', 70_600]),
			70_600,
			'upload: confirmed after 71s'
		],
		['"nothing" for background steps only', steps(['app_backgrounded', 500]), 500, 'upload: nothing after 1s']
	])('name %s', (_name, list, updated, line) => {
		expect(
			funnel.flowSummaryLine({ startedAt: T0, updatedAt: T0 + updated, source: 'upload', horseId: null, steps: list })
		).toBe(line);
	});

	it('are what a new flow keeps of the replaced ones, the last three, and the replaced flows are not sent', () => {
		funnel.startAnalysisFlow('upload', 'h1');
		funnel.trackAnalysisFunnel('upload_selected', { fileType: 'mp4' });
		at(42_400);
		funnel.trackAnalysisFunnel('preanalysis_result', { outcome: 'ready' });
		funnel.startAnalysisFlow('upload', 'h2');
		expect(flow()).toEqual({
			startedAt: T0 + 42_400,
			updatedAt: T0 + 42_400,
			source: 'upload',
			horseId: 'h2',
			steps: [],
			earlier: ['upload: pre-analysis ready after 42s']
		});
		// A flow without steps passes the lines on unchanged.
		funnel.startAnalysisFlow('upload', 'h3');
		expect(flow()!.earlier).toEqual(['upload: pre-analysis ready after 42s']);
		for (const seconds of [1, 2, 3]) {
			funnel.trackAnalysisFunnel('upload_cancelled');
			at(42_400 + seconds * 1000);
			funnel.trackAnalysisFunnel('upload_cancelled');
			funnel.startAnalysisFlow('upload', null);
		}
		expect(flow()!.earlier).toEqual([
			'upload: upload_cancelled after 1s',
			'upload: upload_cancelled after 1s',
			'upload: upload_cancelled after 1s'
		]);
		expect(outbox()).toBeNull();
	});
});

describe('end labels', () => {
	const run = (steps: string[], end: Parameters<Funnel['endAnalysisFlow']>[0]) => {
		funnel.startAnalysisFlow('upload', 'h1');
		for (const step of steps) funnel.trackAnalysisFunnel(step as never);
		funnel.endAnalysisFlow(end);
	};
	it.each<[string, string[], Parameters<Funnel['endAnalysisFlow']>[0], string | null, string[]]>([
		['left before a clip was confirmed', ['upload_selected'], 'left', 'left', ['upload_selected']],
		['left after confirmed: the upload ends it', ['upload_selected', 'confirmed'], 'left', null, []],
		['left after the upload failed', ['confirmed', 'upload_failed'], 'left', 'left', ['confirmed', 'upload_failed']],
		['left after a failure and a new confirmation', ['confirmed', 'upload_failed', 'confirmed'], 'left', null, []],
		['sent adds its step', ['confirmed'], 'sent', 'sent', ['confirmed', 'sent']],
		['queued', ['confirmed', 'upload_queued'], 'queued', 'queued', ['confirmed', 'upload_queued']],
		['kept', ['kept_for_later'], 'kept', 'kept', ['kept_for_later']]
	])('%s', (_name, steps, end, label, outboxSteps) => {
		run(steps, end);
		if (label === null) {
			expect(outbox()).toBeNull();
			expect(flow()!.steps.map((s) => s.step)).toEqual(steps);
		} else {
			expect(flow()).toBeNull();
			expect(outbox()!.map((f) => [f.end, f.steps.map((s) => s.step)])).toEqual([[label, outboxSteps]]);
		}
	});

	it('keep the last ten finished flows, across a restart', async () => {
		for (let i = 0; i < 12; i++) {
			funnel.startAnalysisFlow('upload', `h${i}`);
			funnel.endAnalysisFlow('kept');
		}
		await restart();
		expect(outbox()!.map((f) => f.horseId)).toEqual(['h2', 'h3', 'h4', 'h5', 'h6', 'h7', 'h8', 'h9', 'h10', 'h11']);
	});
});

describe('flushing', () => {
	beforeEach(async () => {
		await backend.fake.script(ROUTE, { status: 503 });
	});

	it.each([
		['15 minutes and 1 ms after the last step closes it idle', 900_001, false, true, 'idle'],
		['exactly 15 minutes leaves it open', 900_000, false, true, null],
		['a forced flush closes it as app_closed', 5, true, true, 'app_closed'],
		['an idle flow without steps is removed', 900_001, false, false, 'removed'],
		['a forced flush removes a flow without steps', 5, true, false, 'removed']
	])('%s', async (_name, after, force, withStep, result) => {
		funnel.startAnalysisFlow('upload', 'h1');
		if (withStep) funnel.trackAnalysisFunnel('upload_selected');
		at(after);
		await funnel.flushAnalysisFlows(force);
		if (result === null) {
			expect(flow()!.steps).toHaveLength(1);
			expect(outbox()).toBeNull();
		} else if (result === 'removed') {
			expect(flow()).toBeNull();
			expect(outbox()).toBeNull();
		} else {
			expect(flow()).toBeNull();
			expect(outbox()!.map((f) => f.end)).toEqual([result]);
		}
	});
});

describe('the flow sender', () => {
	it('posts every waiting flow with the platform, and a failed post keeps them for the next flush after a restart', async () => {
		await backend.fake.script(ROUTE, { status: 500 }, { status: 202 });
		funnel.startAnalysisFlow('upload', 'h1');
		funnel.trackAnalysisFunnel('upload_selected', { fileType: 'mp4' });
		funnel.startAnalysisFlow('upload', null);
		at(61_000);
		funnel.trackAnalysisFunnel('kept_for_later', { clipS: 14 });
		funnel.endAnalysisFlow('kept');
		funnel.startAnalysisFlow('upload', 'h2');
		funnel.endAnalysisFlow('left');

		await funnel.flushAnalysisFlows();
		expect(outbox()).toHaveLength(2);
		await restart();
		await funnel.flushAnalysisFlows();
		const [failed, body] = await sent(2);
		expect(failed).toEqual(body);
		expect(body).toEqual({
			event: 'flow_summaries',
			...PLATFORM,
			flows: [
				{
					source: 'upload',
					horseId: null,
					startedAt: new Date(T0).toISOString(),
					end: 'kept',
					earlier: ['upload: upload_selected after 0s'],
					steps: [{ step: 'kept_for_later', t: 61_000, d: { clipS: '14' } }]
				},
				{ source: 'upload', horseId: 'h2', startedAt: new Date(T0 + 61_000).toISOString(), end: 'left', steps: [] }
			]
		});
		expect(outbox()).toBeNull();
	});

	it('removes only what it sent: a flow that ends while the post runs waits for the next one', async () => {
		await backend.fake.script(ROUTE, { status: 202, hold: 'first post' });
		funnel.startAnalysisFlow('upload', 'h1');
		funnel.endAnalysisFlow('kept');
		const flushing = funnel.flushAnalysisFlows();
		await sent(1);
		funnel.startAnalysisFlow('upload', 'h2');
		funnel.trackAnalysisFunnel('confirmed');
		funnel.endAnalysisFlow('sent');
		// A second flush while the first post runs sends no flows.
		await funnel.flushAnalysisFlows(true);
		await backend.fake.release('first post');
		await flushing;
		expect(outbox()!.map((f) => [f.horseId, f.end])).toEqual([['h2', 'sent']]);
		expect((await sent(1)).length).toBe(1);

		await funnel.flushAnalysisFlows();
		const bodies = await sent(2);
		expect(bodies[1]!.flows.map((f: AnalysisFlow) => f.horseId)).toEqual(['h2']);
		expect(outbox()).toBeNull();
	});

	it('sends nothing while nobody is signed in, and keeps the outbox', async () => {
		await signIn(null);
		funnel.startAnalysisFlow('upload', 'h1');
		funnel.endAnalysisFlow('kept');
		await funnel.flushAnalysisFlows();
		expect(await backend.fake.requests(ROUTE)).toEqual([]);
		expect(outbox()).toHaveLength(1);
	});
});

describe('quiz results', () => {
	const result = (score: number) => ({
		score,
		total: 5,
		wrong: ['distance', 'light'].slice(0, 5 - score),
		seconds: 48
	});

	it('post the result of the signed-in user and keep other users’ results until they sign in', async () => {
		await backend.fake.script(ROUTE, { status: 202 });
		await funnel.recordAnalysisQuizResult('u-bert', result(4));
		await funnel.recordAnalysisQuizResult('u-anna', result(3));
		expect(await sent(1)).toEqual([
			{
				event: 'quiz_result',
				...PLATFORM,
				quiz: { score: 3, total: 5, wrong: ['distance', 'light'], seconds: 48, testBuild: false }
			}
		]);
		expect(stored('velmora-analysis-quiz-outbox')).toEqual([{ userId: 'u-bert', ...result(4), testBuild: false }]);

		await restart('u-bert');
		await funnel.flushAnalysisFlows();
		expect((await sent(2))[1]!.quiz.score).toBe(4);
		await vi.waitFor(() => expect(stored('velmora-analysis-quiz-outbox')).toBeNull());
	});

	it('keep the last five while the back end fails, and stop a run at the first failure', async () => {
		await backend.fake.script(ROUTE, { status: 500 });
		for (let score = 0; score < 7; score++) await funnel.recordAnalysisQuizResult('u-anna', result(score % 5));
		expect(stored('velmora-analysis-quiz-outbox')).toHaveLength(5);
		// One post per run: the first failure leaves the rest waiting.
		expect(await backend.fake.requests(ROUTE, { method: 'POST' })).toHaveLength(7);
	});
});

describe('model failures', () => {
	it('are sent without the user id, with the device of the user agent, paths masked and cut', async () => {
		await backend.fake.script(ROUTE, { status: 202 });
		vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(
			'Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro Build/AP1A.240305) AppleWebKit/537.36'
		);
		const log = `${'frame ok\n'.repeat(400)}ort load model: /home/anna/.local/share/velmora/models/rfdetr-nano.onnx missing`;
		await funnel.reportModelFailure({
			stage: 'session',
			error: 'could not open /home/anna/Movies/Ride one.MP4',
			log,
			video: { durationS: 31 }
		});
		const [body] = await sent(1);
		expect(body).toEqual({
			event: 'model_failure',
			...PLATFORM,
			modelFailure: {
				stage: 'session',
				error: 'could not open <path>',
				log: expect.stringMatching(/\n(frame ok\n)+ort load model: <path> missing$/),
				device: 'Pixel 8 Pro',
				video: { durationS: 31 },
				testBuild: false
			}
		});
		expect(body!.modelFailure.log).toHaveLength(2000);
		expect(stored('velmora-model-failure-outbox')).toBeNull();
	});

	it('are not recorded while nobody is signed in', async () => {
		await signIn(null);
		await funnel.reportModelFailure({ stage: 'session', error: 'boom' });
		expect(stored('velmora-model-failure-outbox')).toBeNull();
	});

	it.each([
		['Mozilla/5.0 (Linux; Android 10; K) AppleWebKit', 'K'],
		['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone'],
		['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 'iPad'],
		['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', undefined]
	])('name the device of %s', (agent, device) => {
		expect(funnel.deviceFromUserAgent(agent)).toBe(device);
	});
});

describe('error texts in step data', () => {
	it.each([
		[
			'a POSIX home path with a blank in the file name',
			'ffmpeg error: /home/anna/Videos/Ride one.mov: Invalid data found',
			'ffmpeg error: <path>: Invalid data found'
		],
		['a file URL', 'Failed to load file:///home/anna/clip.webm', 'Failed to load <path>'],
		[
			'a Windows user folder with a blank in the name',
			'ffmpeg error: C:\\Users\\Anna Berg\\AppData\\Local\\Temp\\trim_1.txt: denied',
			'ffmpeg error: <path> denied'
		],
		['a Windows video path', 'open "C:\\Users\\Anna Berg\\Videos\\ride.MP4" failed', 'open "<path>" failed'],
		[
			'several ffmpeg lines',
			'[in#0 @ 0x5] Error opening input: /tmp/velmora/x.avi\nError opening input files: No such file',
			'[in#0 @ 0x5] Error opening input: <path>\nError opening input files: No such file'
		],
		['an e-mail address', 'upload for anna@example.com failed', 'upload for [email] failed'],
		['plain text', 'Network error', 'Network error']
	])('mask %s', (_name, error, masked) => {
		funnel.startAnalysisFlow('upload', null);
		funnel.trackAnalysisFunnel('video_load_failed', { error });
		expect(flow()!.steps[0]!.d).toEqual({ error: masked });
	});

	it('leave other data as given', () => {
		funnel.startAnalysisFlow('upload', null);
		funnel.trackAnalysisFunnel('video_unsupported', { file: 'ride.hevc' });
		expect(flow()!.steps[0]!.d).toEqual({ file: 'ride.hevc' });
	});
});
