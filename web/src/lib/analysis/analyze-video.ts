// `AnalyzeVideo`: the one entry that starts a new analysis with a prepared
// clip. It refuses while the back end reports another analysis, feeds the
// upload's progress events into `analysisStore`, runs the workflow and turns
// its outcome into the store's queued, completed or failed state. The run
// lives in the store, not in the screen that started it, so it goes on when
// its page is left.
import { connectivity } from '$lib/connectivity/connectivity.svelte';
import { listen, type UnlistenFn } from '$lib/host/event';
import { t } from '$lib/i18n';
import type { Horse } from '$lib/services/horses';
import { endAnalysisFlow, trackAnalysisFunnel } from '$lib/telemetry/analysis-funnel';
import { setKeepScreenOn } from '$lib/utils/keep-screen-on';
import { analysisStore } from './analysis-store.svelte';
import { showAnalysisBusyDialog } from './busy';
import { runAnalysisWorkflow } from './workflow';

export const UPLOAD_PROGRESS_EVENT = 'analysis-upload-progress';

export interface UploadProgress {
	clientUploadId: string;
	uploadedBytes: number;
	totalBytes: number;
	retrying: boolean;
}

const round = (n: number) => Math.floor(n + 0.5);

/** The analysis id once it completed (even if the check that follows reports a failure), else false. */
export async function AnalyzeVideo(
	videoPath: string,
	horse: Pick<Horse, 'horseId'>,
	fps: number | null
): Promise<string | false> {
	const store = analysisStore;
	let stopListening: UnlistenFn | null = null;
	let slowReported = false;
	// Known once the creation has made it: from then on only this upload's events count.
	let uploadId: string | null = null;
	const unlisten = () => {
		stopListening?.();
		stopListening = null;
	};

	const onProgress = (payload: UploadProgress) => {
		if (store.videoUploaded || !store.analyzing) return;
		if (uploadId !== null && payload?.clientUploadId !== uploadId) return;
		store.setUploadProgress(payload.uploadedBytes, payload.totalBytes, payload.retrying === true);
		const fraction = store.uploadState?.fraction ?? 0;
		store.setProgress(10 + fraction * 10, t('analysisWizard.uploadingVideo', { percent: round(fraction * 100) }));
		const quality = store.connectionQuality;
		if (quality !== 'good' && !slowReported) {
			slowReported = true;
			const speed = store.uploadState?.bytesPerSecond;
			trackAnalysisFunnel('upload_slow', {
				quality,
				...(speed !== null && speed !== undefined ? { kbps: round((speed * 8) / 1000) } : {}),
				sizeMB: round(payload.totalBytes / 100_000) / 10
			});
		}
	};

	try {
		if (await store.shouldBlockNewAnalysis()) {
			await showAnalysisBusyDialog();
			return false;
		}
		store.setAnalysisInProgress(true);
		await store.startPolling();
		void setKeepScreenOn(true);
		try {
			stopListening = await listen<UploadProgress>(UPLOAD_PROGRESS_EVENT, (event) => onProgress(event.payload));
		} catch (error) {
			console.warn('Upload progress is not shown: listening failed', error);
		}

		const result = await runAnalysisWorkflow({
			videoPath,
			horse,
			fps,
			skipValidation: fps !== null && fps !== undefined,
			progressCallback: (percent, message) => store.setProgress(percent, message),
			estimateCallback: (seconds) => store.setEstimatedSecondsRemaining(seconds),
			onUploadId: (id) => {
				uploadId = id;
			},
			onVideoUploaded: (id) => {
				store.setSubmittedAnalysisId(id);
				void setKeepScreenOn(false);
				unlisten();
				store.clearUploadProgress();
				store.setVideoUploaded(true);
				endAnalysisFlow('sent');
			}
		});
		unlisten();
		void setKeepScreenOn(false);

		if (result.status === 'queued') {
			store.setUploadQueued();
			trackAnalysisFunnel('upload_queued', { online: connectivity.isOnline });
			endAnalysisFlow('queued');
			return false;
		}
		if (result.isSuccess) {
			store.setCurrentAnalysisId(result.analysisId);
			await store.handleAnalysisCompletionOrFailure(result.analysisId);
			return result.analysisId;
		}
		console.warn('Analysis run failed:', result.errorMessage);
		trackAnalysisFunnel('upload_failed', { reason: 'workflow', error: result.errorMessage });
		store.handleAnalysisError(result.errorMessage ?? '', result.analysisId || undefined);
		return false;
	} catch (error) {
		unlisten();
		void setKeepScreenOn(false);
		const message = error instanceof Error ? error.message : 'An unexpected error occurred during analysis.';
		trackAnalysisFunnel('upload_failed', { reason: 'exception', error: message });
		store.handleAnalysisError(message);
		return false;
	}
}
