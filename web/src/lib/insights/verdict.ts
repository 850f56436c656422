// The finding level of one analysis, read the same way by every screen that
// shows it (the analyses list, the result page, the calendar): only a finished
// analysis has one, and only when the back end named it or its result document
// was read. No data is never "no findings".
import { analysisFindingLevel, countFindings } from './engine';
import type { AnalysisView } from './result';

export type VerdictLevel = 'none' | 'watch' | 'detected';

export interface AnalysisVerdict {
	level: VerdictLevel;
	/** The number of findings, when it is known. */
	anomalies: number | null;
}

export interface VerdictRecord {
	status?: unknown;
	steps?: unknown;
	findingLevel?: unknown;
	anomaliesDetected?: unknown;
}

const LEVELS: readonly string[] = ['none', 'watch', 'detected'];

/** Completed or warning, after the rule that a step count of 0 fails and fewer than 4 warn. */
function isFinished(record: VerdictRecord): boolean {
	const status = typeof record.status === 'string' ? record.status : '';
	if (status === 'failed') return false;
	if (record.steps && typeof record.steps === 'object') {
		const counts = Object.values(record.steps).filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
		if (counts.some((v) => v === 0) || counts.reduce((a, b) => a + b, 0) === 0) return false;
	}
	return status === '' || status === 'completed' || status === 'warning';
}

function countOf(value: unknown): number | null {
	if (typeof value === 'number') return Number.isFinite(value) ? value : null;
	if (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) return Number.parseInt(value, 10);
	return null;
}

/**
 * The verdict of an analysis record, or null when it is not known (still
 * running, failed, or finished without a level or count). `result` is the
 * view built with the result document, given only when that document was read:
 * the back end's level wins over it, so the list and the result page agree.
 */
export function analysisVerdict(record: VerdictRecord, result?: AnalysisView | null): AnalysisVerdict | null {
	if (!isFinished(record)) return null;
	const count = countOf(record.anomaliesDetected);
	if (typeof record.findingLevel === 'string' && LEVELS.includes(record.findingLevel)) {
		return { level: record.findingLevel as VerdictLevel, anomalies: count };
	}
	if (result) return { level: analysisFindingLevel(result), anomalies: countFindings(result) };
	if (count === null) return null;
	return { level: count > 0 ? 'detected' : 'none', anomalies: count };
}

/** The finding indicator's inputs for an analysis: its verdict, or "unknown". */
export function verdictProps(record: VerdictRecord, result?: AnalysisView | null) {
	const verdict = analysisVerdict(record, result);
	return { anomalies: verdict?.anomalies ?? null, level: verdict?.level ?? null, unknown: !verdict };
}
