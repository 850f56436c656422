// What the signed-in frame uses of subsystems that come later (kept videos, the
// analysis start), as small contracts: each provides its part when its module
// loads. Until then the frame's calls do nothing and the "New analysis" button
// always lets the user start. The analysis funnel is real from the start.
import { documentUploadDialog } from '$lib/components/dialogs/document-upload-dialog.svelte';
import { flushAnalysisFlows, trackAnalysisFunnel, type AnalysisFunnelStep } from '$lib/telemetry/analysis-funnel';

export interface FrameServices {
	/** keptVideos.pruneOrphanFiles: never fails. */
	pruneKeptVideoOrphans(): Promise<void>;
	/** Closes idle analysis-funnel flows (all of them when closing) and posts them; never throws. */
	flushAnalysisFlows(closing: boolean): Promise<void>;
	trackAnalysisFunnel(step: string, details?: Record<string, unknown>): void;
	/** True while a new analysis is being started. */
	analyzing(): boolean;
	/** "busy" after opening the analysis-busy dialog itself; anything else lets the user start. */
	checkCanStartNewAnalysis(): Promise<'busy' | 'ok'>;
	/** Opens the document upload dialog, with that horse preselected (or none). */
	openDocumentUpload(horseId: string | null): void;
}

const nothingYet: FrameServices = {
	pruneKeptVideoOrphans: async () => {},
	flushAnalysisFlows: (closing) => flushAnalysisFlows(closing),
	trackAnalysisFunnel: (step, details) => trackAnalysisFunnel(step as AnalysisFunnelStep, details),
	analyzing: () => false,
	checkCanStartNewAnalysis: async () => 'ok',
	openDocumentUpload: (horseId) => documentUploadDialog.open(horseId)
};

let services: FrameServices = nothingYet;

/** Each subsystem provides its own part; null puts back the stand-ins. */
export function provideFrameServices(next: Partial<FrameServices> | null): void {
	services = next ? { ...services, ...next } : nothingYet;
}

export function frameServices(): FrameServices {
	return services;
}
