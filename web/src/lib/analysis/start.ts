// Puts the analysis start behind the frame's contracts: the busy dialog's
// delete action and the frame's "New analysis" gate and spinner. The root
// layout calls it once, before the signed-in screens are built.
import { provideFrameServices } from '$lib/components/layout/frame-services';
import { analyzing } from './analysis-store.svelte';
import { checkCanStartNewAnalysis, installAnalysisBusyActions } from './busy';

export function startAnalysisServices(): void {
	installAnalysisBusyActions();
	provideFrameServices({ analyzing, checkCanStartNewAnalysis });
}
