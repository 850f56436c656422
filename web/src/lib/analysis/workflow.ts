// One analysis from upload to outcome: the creation, then the wait for the
// back end's end with a progress that keeps moving while the back end's own
// figure stands still.
import { t, type TranslateFn } from '$lib/i18n';
import type { Horse } from '$lib/services/horses';
import { getAnalysis } from '$lib/services/analyses';
import { createAnalysisFromVideo, type CreationHooks } from './creation';
import { fetchAnalysisProgress } from './pollers';

export type ProgressCallback = (percent: number, message: string) => void;
export type EstimateCallback = (seconds: number | null) => void;

export interface AnalysisRunOptions {
	videoPath: string;
	horse: Pick<Horse, 'horseId'>;
	fps?: number | null;
	/** Only decides whether a debug line is logged: the back end checks the video. */
	skipValidation?: boolean;
	progressCallback?: ProgressCallback;
	estimateCallback?: EstimateCallback;
	/** Called once, when the back end has accepted the video. */
	onVideoUploaded?: (analysisId: string) => void;
	/** Told the upload's own id before the host sends, to tell its events apart. */
	onUploadId?: CreationHooks['onUploadId'];
}

export interface WorkflowResult {
	analysisId: string;
	status: string;
	localVideoPath: string;
	isSuccess: boolean;
	errorMessage?: string;
}

export type PollOutcome = { status: 'completed' } | { status: 'failed'; errorMessage: string };

export const progressMilestones = [10, 15, 20, 30, 40, 60, 70, 80, 90, 95] as const;
export const POLL_INTERVAL_MS = 5_000;
export const MAX_POLLS = 540;
export const START_SHOWN = 20;
export const CREEP = 0.3;
export const SERVER_CAP = 95;
export const LAST_BOUND = 99;
export const FAILED_ON_SERVER = 'Analysis failed on server';
export const TIMED_OUT = 'Analysis timed out - took longer than expected';

const round = (n: number) => Math.floor(n + 0.5);
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The next shown value: the back end's figure when it is ahead, else a creep below the next milestone. */
export function nextShownProgress(shown: number, reported: number | undefined | null): number {
	const raw = typeof reported === 'number' && Number.isFinite(reported) ? reported : 0;
	const server = Math.min(SERVER_CAP, Math.max(0, raw));
	const next = progressMilestones.find((m) => m > server) ?? LAST_BOUND;
	return server > shown ? server : Math.min(shown + CREEP, next - 1);
}

/** Asks every 5 s (at most 540 times) until the analysis completes or fails; never throws. */
export async function pollAnalysisUntilDone(
	analysisId: string,
	progress?: ProgressCallback,
	estimate?: EstimateCallback
): Promise<PollOutcome> {
	const tr: TranslateFn = t;
	let shown = START_SHOWN;
	for (let polls = 0; polls < MAX_POLLS; polls++) {
		try {
			const answer = await fetchAnalysisProgress(analysisId);
			if (answer?.status === 'completed') {
				estimate?.(null);
				progress?.(95, tr('workflow.processingResults'));
				return { status: 'completed' };
			}
			if (answer?.status === 'failed') {
				estimate?.(null);
				const record = await getAnalysis(analysisId, false);
				const message = typeof record?.errorMessage === 'string' ? record.errorMessage : '';
				return { status: 'failed', errorMessage: message || FAILED_ON_SERVER };
			}
			shown = nextShownProgress(shown, answer?.progress);
			const text = answer?.status === 'processing' ? tr('analysis.progressMessage2') : tr('workflow.queued');
			progress?.(round(shown), text);
			estimate?.(answer?.estimatedSecondsRemaining ?? null);
		} catch (error) {
			console.error('Error polling analysis status:', error);
		}
		await wait(POLL_INTERVAL_MS);
	}
	return { status: 'failed', errorMessage: TIMED_OUT };
}

/** Creates the analysis and waits for its end; never throws. */
export async function runAnalysisWorkflow(options: AnalysisRunOptions): Promise<WorkflowResult> {
	const { videoPath, horse, fps, progressCallback, estimateCallback, onVideoUploaded } = options;
	const tr: TranslateFn = t;
	try {
		progressCallback?.(5, tr('workflow.preparing'));
		if (!options.skipValidation) console.debug('Analysis started without a frame rate; the back end checks the video.');
		progressCallback?.(10, tr('analysis.progressMessage0'));
		const created = await createAnalysisFromVideo(
			videoPath,
			{ horseId: horse.horseId, direction: 'unknown', gait: 'walk', fps },
			{ onUploadId: options.onUploadId }
		);
		if (created.status === 'queued_offline') {
			return { analysisId: '', status: 'queued', localVideoPath: videoPath, isSuccess: false };
		}
		const analysisId = String(created.analysisId);
		onVideoUploaded?.(analysisId);
		progressCallback?.(20, tr('analysis.progressMessage1'));
		const outcome = await pollAnalysisUntilDone(analysisId, progressCallback, estimateCallback);
		if (outcome.status === 'completed') {
			progressCallback?.(100, tr('workflow.completed'));
			return { analysisId, status: 'completed', localVideoPath: videoPath, isSuccess: true };
		}
		return {
			analysisId,
			status: outcome.status,
			localVideoPath: videoPath,
			isSuccess: false,
			errorMessage: outcome.errorMessage
		};
	} catch (error) {
		console.error('Analysis workflow failed:', error);
		return {
			analysisId: '',
			status: 'failed',
			localVideoPath: videoPath,
			isSuccess: false,
			errorMessage: error instanceof Error ? error.message : 'Unknown error occurred'
		};
	}
}
