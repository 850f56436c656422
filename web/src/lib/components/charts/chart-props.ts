// What the result page hands its charts: the frame-by-frame charts of one
// pass, and the head–wither charts of the whole analysis.
import type { AnalysisView, Pass } from '$lib/insights';

export interface FrameChartProps {
	data: { analysis: AnalysisView | null | undefined; horse?: unknown };
	currentFrame?: number | null;
	pass?: Pass | null;
	videoFrameOffset?: number;
	direction?: string | null;
}

/** The analysis's fields both head–wither charts read, and the walking direction. */
export interface HeadWitherChartProps {
	stabilizedBodyPartsData?: unknown;
	bodyPartLikelihoods?: unknown;
	direction?: string;
	chartData?: unknown;
	stanceSwingPhases?: unknown;
	passes?: Pass[] | null;
}
