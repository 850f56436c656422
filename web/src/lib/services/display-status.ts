// The status every analysis list shows for a back-end analysis, and whether
// it has a result to open or is still being worked on.

export interface AnalysisStatusInput {
	status?: string | null;
	steps?: Record<string, unknown> | null;
}

function numericSteps(steps: Record<string, unknown>): number[] {
	return Object.values(steps).filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
}

/** "pending", "processing", "failed", "warning", the analysis's own status, or "completed". */
export function analysisDisplayStatus(analysis: AnalysisStatusInput): string {
	const status = analysis.status ?? '';
	if (status === 'pending') return 'pending';
	if (status === 'processing' || status === 'in_queue') return 'processing';
	if (status === 'failed') return 'failed';
	if (analysis.steps && typeof analysis.steps === 'object') {
		const values = numericSteps(analysis.steps);
		const sum = values.reduce((a, b) => a + b, 0);
		if (values.some((v) => v === 0) || sum === 0) return 'failed';
		if (sum < 4) return 'warning';
	}
	return status || 'completed';
}

/** Whether there is a result to open (a reported failure with usable steps still has one). */
export function hasAnalysisResult(analysis: AnalysisStatusInput): boolean {
	const shown = analysisDisplayStatus(analysis);
	if (shown === 'pending' || shown === 'processing') return false;
	if (shown === 'failed') {
		if (!analysis.steps || typeof analysis.steps !== 'object') return false;
		const values = numericSteps(analysis.steps);
		return !values.some((v) => v === 0) && values.reduce((a, b) => a + b, 0) !== 0;
	}
	return true;
}

/** The analysis's own status is "completed" or "warning": it counts for badges and the home cards. */
export const isFinishedAnalysis = (analysis: { status?: string | null }) =>
	analysis.status === 'completed' || analysis.status === 'warning';

/** The analysis's own status is "processing" or "in_queue". */
export function isAnalysisInProgress(analysis: AnalysisStatusInput): boolean {
	return analysis.status === 'processing' || analysis.status === 'in_queue';
}
