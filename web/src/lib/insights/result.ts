// The analysis result document as the page reads it, and the defensive readers
// every measurement goes through: any field may be absent or of the wrong
// shape, and a reader then gives "empty", never an exception.
import { isRecord } from '$lib/api/guards';

export type Side = 'left' | 'right';
export type Direction = 'left_to_right' | 'right_to_left';
export type LegKey = 'leftFront' | 'rightFront' | 'leftHind' | 'rightHind';

export interface Pass {
	startFrame?: number;
	endFrame?: number;
	direction?: string;
}

export interface XY {
	x: number;
	y: number;
}

export interface Phase {
	start: number;
	end: number;
	type: string;
}

export type ChartPoint = Record<string, unknown> & { frame?: number };

/** The analysis record merged with its result document; every member optional. */
export type AnalysisView = Record<string, unknown>;

// Result documents are back-end answers: they are read with the API's one guard.
export { isRecord };

export function isNum(value: unknown): value is number {
	return typeof value === 'number' && Number.isFinite(value);
}

export function list<T = unknown>(value: unknown): T[] {
	return Array.isArray(value) ? (value as T[]) : [];
}

export function obj(value: unknown): Record<string, unknown> {
	return isRecord(value) ? value : {};
}

export function passesOf(view: AnalysisView | null | undefined): Pass[] {
	return list<unknown>(view?.passes).filter(isRecord) as Pass[];
}

/** The `chartData` entry of pass `index`: keyed "0", "1" … or a list indexed alike. */
export function chartEntry(chartData: unknown, index: number): Record<string, unknown> {
	if (Array.isArray(chartData)) return obj(chartData[index]);
	return obj(obj(chartData)[String(index)]);
}

export function chartSeries(chartData: unknown, index: number, key: string): ChartPoint[] {
	return list<unknown>(chartEntry(chartData, index)[key]).filter(isRecord) as ChartPoint[];
}

/** A body-point list per frame: {x, y} where present, else null. */
export function bodyPart(parts: unknown, name: string): (XY | null)[] {
	return list<unknown>(obj(parts)[name]).map((p) =>
		isRecord(p) && isNum(p.x) && isNum(p.y) ? { x: p.x, y: p.y } : null
	);
}

export function phasesOf(view: AnalysisView | null | undefined, leg: LegKey): Phase[] {
	return list<unknown>(obj(view?.stanceSwingPhases)[leg]).filter(
		(p): p is Phase => isRecord(p) && isNum(p.start) && isNum(p.end) && typeof p.type === 'string'
	);
}

/** `findings` as an object, read from JSON text when needed; bad text is none. */
export function findingsOf(view: AnalysisView | null | undefined): Record<string, unknown> {
	const raw = view?.findings;
	if (typeof raw === 'string') {
		try {
			return obj(JSON.parse(raw));
		} catch {
			return {};
		}
	}
	return obj(raw);
}

export function mean(values: readonly number[]): number | null {
	return values.length ? values.reduce((a, b) => a + b, 0) / values.length : null;
}

export function median(values: readonly number[]): number | null {
	if (!values.length) return null;
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Nearest multiple of 0.1, halves toward positive infinity. */
export function round1(value: number): number {
	return Math.round(value * 10 + 1e-9) / 10;
}

export function round2(value: number): number {
	return Math.round(value * 100 + 1e-9) / 100;
}
