// Puts the analysis start behind the frame's contracts: the busy dialog's
// delete action and the kept videos that the lists' panel shows; it answers
// the frame's "New analysis" gate and spinner, which the root layout hands to
// the frame. The root layout calls it once, before the signed-in screens are built.
import { onQueuedVideoSent } from '$lib/services/sync-store.svelte';
import { keptVideos } from '$lib/upload/kept-videos';
import { analysisStore } from './analysis-store.svelte';
import { checkCanStartNewAnalysis, installAnalysisBusyActions } from './busy';
import { provideKeptVideos } from './kept-videos-source';

/** What the frame's "New analysis" button reads of the analysis start. */
export interface AnalysisStartGate {
	/** True while a new analysis is being started. */
	analyzing(): boolean;
	checkCanStartNewAnalysis(): Promise<'busy' | 'ok'>;
}

export function startAnalysisServices(): AnalysisStartGate {
	installAnalysisBusyActions();
	provideKeptVideos(keptVideos);
	onQueuedVideoSent((id) => analysisStore.followSentAnalysis(id));
	return { analyzing: () => analysisStore.analyzing, checkCanStartNewAnalysis };
}
