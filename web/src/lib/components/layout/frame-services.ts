// What the signed-in frame (top bar, tables, layout) uses of the analysis
// start, the kept videos, the analysis funnel and the document dialog: one
// small contract, so the frame's components do not reach into those modules.
// The page's wiring (src/lib/wiring.ts) provides it before any screen is built.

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

let services: FrameServices | null = null;

/** The wiring's one hand-over (tests hand over their own). */
export function provideFrameServices(next: FrameServices): void {
	services = next;
}

export function frameServices(): FrameServices {
	if (!services) throw new Error('The frame services are not joined to the page yet.');
	return services;
}
