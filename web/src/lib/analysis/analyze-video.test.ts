// `AnalyzeVideo` over a scripted workflow and the host's real event road: the
// upload progress events (only the run's own once its id is known), the
// slow-upload funnel step, and the queued, completed, failed and busy ends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitHostEvent, installHostDouble, listenerCount, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import type { AnalysisRunOptions, WorkflowResult } from './workflow';

const script = vi.hoisted(() => ({ run: null as null | ((o: AnalysisRunOptions) => Promise<WorkflowResult>) }));
const funnel = vi.hoisted(() => ({ steps: [] as unknown[], ends: [] as string[] }));
const busy = vi.hoisted(() => ({ shown: 0 }));
vi.mock('./workflow', async (original) => ({
	...(await original<typeof import('./workflow')>()),
	runAnalysisWorkflow: (o: AnalysisRunOptions) => script.run!(o)
}));
vi.mock('./busy', async (original) => ({
	...(await original<typeof import('./busy')>()),
	showAnalysisBusyDialog: async () => void (busy.shown += 1)
}));
vi.mock('$lib/telemetry/analysis-funnel', async (original) => ({
	...(await original<typeof import('$lib/telemetry/analysis-funnel')>()),
	trackAnalysisFunnel: (step: string, data: unknown) => void funnel.steps.push([step, data]),
	endAnalysisFlow: (end: string) => void funnel.ends.push(end)
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('svelte-sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }));

import { analysisStore } from './analysis-store.svelte';
import { AnalyzeVideo } from './analyze-video';

let active = false;
const horse = { horseId: 'h1' };
const EVENT = 'analysis-upload-progress';
const progress = (clientUploadId: string, uploadedBytes: number, totalBytes = 10_000_000, retrying = false) =>
	emitHostEvent(EVENT, { clientUploadId, uploadedBytes, totalBytes, retrying });

beforeEach(() => {
	installHostDouble();
	active = false;
	funnel.steps.length = 0;
	funnel.ends.length = 0;
	busy.shown = 0;
	mockCommand('host_api_request', ({ request }) => {
		if (request.endpoint === '/analyses/active/check') return { hasActive: active };
		if (/\/progress$/.test(request.endpoint)) return { status: 'completed', progress: 100 };
		if (request.endpoint.startsWith('/analyses/')) return { analysisId: 'an-1', status: 'completed' };
		throw new Error(`unexpected ${request.endpoint}`);
	});
	analysisStore.clearAllStates();
	analysisStore.setAnalyzing(true);
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	analysisStore.clearAllStates();
	uninstallHostDouble();
});

describe('AnalyzeVideo', () => {
	it("moves the bar from the run's own upload events only, once its id is known; late events change nothing", async () => {
		const seen: [number, string][] = [];
		script.run = async (o) => {
			o.onUploadId?.('upload_1_abc');
			progress('upload_other', 9_000_000);
			expect(analysisStore.uploadState).toBeNull();
			progress('upload_1_abc', 5_000_000);
			seen.push([analysisStore.progress, analysisStore.progressMessage]);
			o.onVideoUploaded?.('an-1');
			progress('upload_1_abc', 9_000_000);
			return {
				analysisId: 'an-1',
				status: 'failed',
				localVideoPath: o.videoPath,
				isSuccess: false,
				errorMessage: 'E_PASS_SINGLE'
			};
		};
		expect(await AnalyzeVideo('/tmp/clip.mp4', horse, 30)).toBe(false);
		expect(seen).toEqual([[15, 'Sending the video… 50%']]);
		expect(analysisStore.submittedAnalysisId).toBe('an-1');
		expect(analysisStore.uploadState).toBeNull();
		expect(analysisStore.analysisFailure).toMatchObject({ rawMessage: 'E_PASS_SINGLE', analysisId: 'an-1' });
		expect(funnel.ends).toEqual(['sent']);
		expect(funnel.steps).toEqual([['upload_failed', { reason: 'workflow', error: 'E_PASS_SINGLE' }]]);
		expect(listenerCount(EVENT)).toBe(0);
	});

	it('records one slow-upload step per run however many slow events follow', async () => {
		vi.useFakeTimers();
		try {
			script.run = async (o) => {
				o.onUploadId?.('u');
				progress('u', 0, 100_000_000);
				vi.advanceTimersByTime(1000);
				progress('u', 1_000_000, 100_000_000);
				progress('u', 1_000_000, 100_000_000, true);
				progress('u', 1_000_000, 100_000_000, true);
				return { analysisId: '', status: 'queued', localVideoPath: o.videoPath, isSuccess: false };
			};
			expect(await AnalyzeVideo('/tmp/clip.mp4', horse, null)).toBe(false);
		} finally {
			vi.useRealTimers();
		}
		expect(funnel.steps).toEqual([
			['upload_slow', { quality: 'slow', kbps: 8000, sizeMB: 100 }],
			['upload_queued', { online: expect.any(Boolean) }]
		]);
		expect(funnel.ends).toEqual(['queued']);
		expect(analysisStore.uploadQueued).toBe(true);
	});

	it('a completed run tracks the analysis and answers its id', async () => {
		script.run = async (o) => ({
			analysisId: 'an-1',
			status: 'completed',
			localVideoPath: o.videoPath,
			isSuccess: true
		});
		expect(await AnalyzeVideo('/tmp/clip.mp4', horse, 30)).toBe('an-1');
		expect(analysisStore.analysisFailure).toBeNull();
		expect(analysisStore.analyzing).toBe(false);
	});

	it('refuses while the back end reports an active analysis: the busy dialog opens and the store is unchanged', async () => {
		active = true;
		script.run = async () => {
			throw new Error('must not run');
		};
		expect(await AnalyzeVideo('/tmp/clip.mp4', horse, 30)).toBe(false);
		expect(busy.shown).toBe(1);
		expect([analysisStore.analyzing, analysisStore.analysisInProgress, analysisStore.analysisFailure]).toEqual([
			true,
			false,
			null
		]);
	});

	it('a thrown value that is not an error becomes the unexpected-error failure', async () => {
		script.run = async () => {
			throw 'odd';
		};
		expect(await AnalyzeVideo('/tmp/clip.mp4', horse, 30)).toBe(false);
		expect(analysisStore.analysisFailure?.rawMessage).toBe('An unexpected error occurred during analysis.');
		expect(funnel.steps).toEqual([
			['upload_failed', { reason: 'exception', error: 'An unexpected error occurred during analysis.' }]
		]);
	});
});
