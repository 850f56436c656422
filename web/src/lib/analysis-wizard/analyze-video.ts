// The analyse entry the root layout hands its screens as "AnalyzeVideo": one
// clip from the device to a created and followed analysis, its outcome
// recorded in `analysisStore`. Answers the analysis id once the analysis has
// been followed to its end, else false (busy, queued for later, failed).
import { get } from 'svelte/store';
import { analysisStore, runAnalysisWorkflow } from '$lib/analysis';
import { analysisBusyDialog } from '$lib/components/dialogs/analysis-busy-dialog.svelte';
import { listen } from '$lib/host/event';
import { t } from '$lib/i18n';
import { endAnalysisFlow, trackAnalysisFunnel } from '$lib/telemetry/analysis-funnel';

interface UploadProgressEvent {
	clientUploadId: string;
	uploadedBytes: number;
	totalBytes: number;
	retrying: boolean;
}

const UNEXPECTED = 'An unexpected error occurred during analysis.';

export async function AnalyzeVideo(videoPath: string, horse: unknown, fps: number | null): Promise<string | false> {
	const store = analysisStore;
	if (await store.shouldBlockNewAnalysis()) {
		analysisBusyDialog.open({ kind: 'running' });
		return false;
	}
	store.setAnalysisInProgress(true);
	void store.startPolling();
	let uploadId: string | null = null;
	let reportedSlow = false;
	let stopListening: (() => void) | null = null;
	const stop = () => {
		stopListening?.();
		stopListening = null;
		store.clearUploadProgress();
	};
	try {
		stopListening = await listen<UploadProgressEvent>('analysis-upload-progress', ({ payload }) => {
			if (!payload || (uploadId && payload.clientUploadId !== uploadId)) return;
			store.setUploadProgress(payload.uploadedBytes, payload.totalBytes, payload.retrying);
			const fraction = payload.totalBytes > 0 ? payload.uploadedBytes / payload.totalBytes : 0;
			const percent = Math.round(fraction * 100);
			store.setProgress(10 + 10 * fraction, get(t)('analysisWizard.uploadingVideo', { percent }));
			if (!reportedSlow && store.connectionQuality !== 'good') {
				reportedSlow = true;
				const speed = store.uploadState?.bytesPerSecond ?? 0;
				trackAnalysisFunnel('upload_slow', {
					quality: store.connectionQuality,
					kbps: Math.round((speed * 8) / 1000),
					sizeMB: Math.round(payload.totalBytes / 100_000) / 10
				});
			}
		}).catch(() => null);
		const horseId = String((horse as { horseId?: unknown } | null)?.horseId ?? '');
		const result = await runAnalysisWorkflow({
			videoPath,
			horse: { horseId },
			fps,
			progressCallback: (percent, message) => store.setProgress(percent, message),
			estimateCallback: (seconds) => store.setEstimatedSecondsRemaining(seconds),
			onUploadId: (id) => (uploadId = id),
			onVideoUploaded: (id) => {
				store.setSubmittedAnalysisId(id);
				store.setVideoUploaded(true);
				stop();
				endAnalysisFlow('sent');
			}
		});
		stop();
		if (result.status === 'queued') {
			store.setUploadQueued();
			trackAnalysisFunnel('upload_queued', { online: navigator.onLine });
			endAnalysisFlow('queued');
			return false;
		}
		if (result.isSuccess) {
			store.setCurrentAnalysisId(result.analysisId);
			await store.handleAnalysisCompletionOrFailure(result.analysisId);
			return result.analysisId;
		}
		trackAnalysisFunnel('upload_failed', { reason: 'workflow', error: result.errorMessage ?? '' });
		store.handleAnalysisError(result.errorMessage ?? UNEXPECTED, result.analysisId || null);
		return false;
	} catch (error) {
		stop();
		const message = error instanceof Error && error.message ? error.message : UNEXPECTED;
		trackAnalysisFunnel('upload_failed', { reason: 'exception', error: message });
		store.handleAnalysisError(message);
		return false;
	}
}
