// Puts the analysis start behind the frame's contracts: the busy dialog's
// delete action, the frame's "New analysis" gate and spinner, and the kept
// videos that the lists' panel shows. The root layout calls it once, before
// the signed-in screens are built.
import { provideFrameServices } from '$lib/components/layout/frame-services';
import { keptVideos } from '$lib/upload/kept-videos';
import { analysisStore } from './analysis-store.svelte';
import { checkCanStartNewAnalysis, installAnalysisBusyActions } from './busy';
import { provideKeptVideos } from './kept-videos-source';

export function startAnalysisServices(): void {
	installAnalysisBusyActions();
	provideFrameServices({ analyzing: () => analysisStore.analyzing, checkCanStartNewAnalysis });
	provideKeptVideos(keptVideos);
}
