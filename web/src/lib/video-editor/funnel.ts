// The editor's funnel events go to the analysis funnel telemetry.
export { trackAnalysisFunnel, type AnalysisFunnelStep } from '$lib/telemetry/analysis-funnel';
export type FunnelProps = Record<string, string | number | boolean | undefined>;
