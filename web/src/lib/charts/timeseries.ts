// Rows, trimming, domains and stance strip of the result page's frame-by-frame
// charts. Pure: the chart components only draw what these give them.
import {
	bodyPart,
	chartSeries,
	flagOutlierPoints,
	isAnglePlausible,
	isFrameUsable,
	isLikelyPoint,
	isNum,
	isRecord,
	jointAngle,
	obj,
	orientedJointAngle,
	passesOf,
	phasesOf,
	round2,
	type AnalysisView,
	type Pass,
	type XY
} from '$lib/insights';
import { legColors, type LegKey } from './kit';

export type FrameRow = { frame: number } & Record<string, number>;
export type ChartKind = 'bodyParts' | 'headBobbing' | 'croupBobbing' | 'anglesPerTime' | 'backCurve';
export type Domain = [number, number];

export interface SeriesDef {
	key: string;
	labelKey: string;
	color: string;
}

const s = (key: string, color: string, labelKey: string): SeriesDef => ({ key, color, labelKey });

export const BODY_PARTS_SERIES: readonly SeriesDef[] = [
	s('head', '#5e35fe', 'analysisComponents.bodypartsChart.labels.head'),
	s('wither', '#3c68f9', 'analysisComponents.bodypartsChart.labels.wither'),
	s('back', '#2c7ef7', 'analysisComponents.bodypartsChart.labels.back'),
	s('croup', '#1996f3', 'analysisComponents.bodypartsChart.labels.croup'),
	s('leftfrontfoot', '#ff964f', 'analysisComponents.bodypartsChart.labels.leftFront'),
	s('righthindfoot', '#b2f396', 'analysisComponents.bodypartsChart.labels.rightHind'),
	s('rightfrontfoot', '#4df3ce', 'analysisComponents.bodypartsChart.labels.rightFront'),
	s('lefthindfoot', '#ff0000', 'analysisComponents.bodypartsChart.labels.leftHind')
];
export const HEAD_SERIES: readonly SeriesDef[] = [
	s('head', '#5e35fe', 'charts.headBobbing.head'),
	s('leftfrontfoot', '#ff964f', 'charts.headBobbing.leftFront'),
	s('rightfrontfoot', '#4df3ce', 'charts.headBobbing.rightFront')
];
export const CROUP_SERIES: readonly SeriesDef[] = [
	s('croup', '#1996f3', 'charts.croupBobbing.croup'),
	s('lefthindfoot', '#ff0000', 'charts.croupBobbing.leftHind'),
	s('righthindfoot', '#b2f396', 'charts.croupBobbing.rightHind')
];
export const BACK_CURVE_SERIES: readonly SeriesDef[] = [
	s('backCurve', '#2c7ef7', 'analysisComponents.backCurve.label')
];

const SIDE_JOINTS = ['shoulder', 'elbow', 'carpus', 'hip', 'stifle', 'hock'] as const;
const SIDE_COLORS: Record<'left' | 'right', readonly string[]> = {
	right: ['#2ec4a6', '#4df3ce', '#85f7de', '#88d468', '#b2f396', '#d0f9b8'],
	left: ['#e07530', '#ff964f', '#ffb57a', '#cc0000', '#ff0000', '#ff4d4d']
};
const FETLOCK_SERIES: readonly SeriesDef[] = [
	s('rightFrontFetlock', '#4df3ce', 'analysisComponents.anglesPerTime.labels.rightFrontFetlock'),
	s('leftFrontFetlock', '#ff964f', 'analysisComponents.anglesPerTime.labels.leftFrontFetlock'),
	s('rightHindFetlock', '#b2f396', 'analysisComponents.anglesPerTime.labels.rightHindFetlock'),
	s('leftHindFetlock', '#ff0000', 'analysisComponents.anglesPerTime.labels.leftHindFetlock')
];

export function angleSeries(side: 'left' | 'right'): SeriesDef[] {
	return [
		...SIDE_JOINTS.map((j, i) => s(j, SIDE_COLORS[side][i], `analysisComponents.anglesPerTime.labels.${j}`)),
		...FETLOCK_SERIES
	];
}

export const STRIP_LEGS: readonly { leg: LegKey; color: string; labelKey: string }[] = (
	['rightFront', 'leftFront', 'rightHind', 'leftHind'] as const
).map((leg) => ({ leg, color: legColors[leg], labelKey: `analysisComponents.anglesPerTime.phases.${leg}` }));

const SERVER_KEY: Record<ChartKind, string> = {
	bodyParts: 'bodyPartsY',
	headBobbing: 'headBobbingY',
	croupBobbing: 'croupBobbingY',
	anglesPerTime: 'angles',
	backCurve: 'backCurve'
};

const isAngleChart = (kind: ChartKind) => kind === 'anglesPerTime' || kind === 'backCurve';

// ---- pass and direction -------------------------------------------------------

/** The index of `pass` in the analysis's passes, by equal start and end; -1 when absent. */
export function passIndexOf(view: AnalysisView | null | undefined, pass: Pass | null | undefined): number {
	if (!pass) return -1;
	return passesOf(view).findIndex((p) => p.startFrame === pass.startFrame && p.endFrame === pass.endFrame);
}

/** The filmed side of the angle chart: the horse's left when it goes right to left. */
export function filmedSide(pass: Pass | null | undefined, direction: string | null | undefined): 'left' | 'right' {
	return (pass?.direction ?? direction) === 'right_to_left' ? 'left' : 'right';
}

/** Frames run right to left on a right-to-left pass; without a pass only the angle charts fall back to their direction. */
export function isReversedAxis(kind: ChartKind, pass: Pass | null | undefined, direction?: string | null): boolean {
	if (pass) return pass.direction === 'right_to_left';
	return isAngleChart(kind) && direction === 'right_to_left';
}

export const plotPadding = (reversed: boolean) =>
	reversed ? { top: 48, left: 4, bottom: 20, right: 20 } : { top: 48, left: 20, bottom: 20, right: 4 };

// ---- rows ---------------------------------------------------------------------

/** The server's rows of this chart's series, their frames moved onto the passes' axis; null when none. */
export function serverRows(
	view: AnalysisView | null | undefined,
	index: number,
	kind: ChartKind,
	offset: number
): FrameRow[] | null {
	const points = chartSeries(view?.chartData, index, SERVER_KEY[kind]);
	if (!points.length) return null;
	const rows: FrameRow[] = [];
	for (const p of points) {
		if (!isNum(p.frame)) continue;
		const row = { frame: p.frame + offset } as FrameRow;
		for (const [k, v] of Object.entries(p)) if (k !== 'frame' && isNum(v)) row[k] = v;
		rows.push(row);
	}
	return rows.length ? rows : null;
}

interface FrameWindow {
	start: number;
	end: number;
	offset: number;
}

function frameWindow(
	pass: Pass | null | undefined,
	lists: readonly unknown[][],
	offset: number,
	shortest = false
): FrameWindow | null {
	if (!lists.length) return null;
	const lengths = lists.map((l) => l.length);
	const last = (shortest ? Math.min(...lengths) : Math.max(...lengths)) - 1;
	const start = pass && isNum(pass.startFrame) ? pass.startFrame : 0;
	const end = Math.min(pass && isNum(pass.endFrame) ? pass.endFrame : Infinity, last);
	return end < start ? null : { start, end, offset };
}

function* framesOf(w: FrameWindow) {
	for (let f = w.start; f <= w.end; f++) yield { f, frame: f - w.start + w.offset };
}

/** Rows of the position charts from the body points (head and croup: 0–100 within the pass; body parts: pixels above the lowest). */
export function positionRows(
	view: AnalysisView | null | undefined,
	pass: Pass | null | undefined,
	offset: number,
	kind: 'bodyParts' | 'headBobbing' | 'croupBobbing'
): FrameRow[] {
	const parts = obj(view?.stabilizedBodyPartsData);
	const names =
		kind === 'bodyParts'
			? Object.keys(parts).filter((k) => Array.isArray(parts[k]))
			: (kind === 'headBobbing' ? HEAD_SERIES : CROUP_SERIES).map((d) => d.key).filter((k) => Array.isArray(parts[k]));
	if (!names.length) return [];
	const points = Object.fromEntries(names.map((n) => [n, bodyPart(parts, n)]));
	const w = frameWindow(pass, Object.values(points), offset);
	if (!w) return [];
	const counted = (name: string, f: number): XY | null => {
		const p = points[name][f];
		return p && isLikelyPoint(view?.bodyPartLikelihoods, name, f) ? p : null;
	};
	let lo = Infinity;
	let hi = -Infinity;
	for (const { f } of framesOf(w))
		for (const n of names) {
			const p = counted(n, f);
			if (p) {
				lo = Math.min(lo, p.y);
				hi = Math.max(hi, p.y);
			}
		}
	const range = hi - lo;
	const rows: FrameRow[] = [];
	for (const { f, frame } of framesOf(w)) {
		const row = { frame } as FrameRow;
		for (const n of names) {
			const p = counted(n, f);
			if (!p) continue;
			if (kind === 'bodyParts') row[n] = range === 0 ? 0 : p.y - lo;
			else row[n] = range === 0 ? 50 : ((p.y - lo) / range) * 100;
		}
		rows.push(row);
	}
	return rows;
}

const SIDE_POINTS: Record<(typeof SIDE_JOINTS)[number], [string, string, string]> = {
	shoulder: ['midshoulder', 'shoulder', 'elbow'],
	elbow: ['shoulder', 'elbow', 'knee'],
	carpus: ['elbow', 'knee', 'frontfetlock'],
	hip: ['ischium', 'hip', 'stifle'],
	stifle: ['hip', 'stifle', 'hock'],
	hock: ['stifle', 'hock', 'hindfetlock']
};
const FETLOCK_POINTS: Record<string, [string, string, string]> = {
	rightFrontFetlock: ['rightknee', 'rightfrontfetlock', 'rightfrontfoot'],
	leftFrontFetlock: ['leftknee', 'leftfrontfetlock', 'leftfrontfoot'],
	rightHindFetlock: ['righthock', 'righthindfetlock', 'righthindfoot'],
	leftHindFetlock: ['lefthock', 'lefthindfetlock', 'lefthindfoot']
};

/** Joint angles of the filmed side and the four fetlocks from the body points. */
export function angleRows(
	view: AnalysisView | null | undefined,
	pass: Pass | null | undefined,
	offset: number,
	direction?: string | null
): FrameRow[] {
	const parts = obj(view?.stabilizedBodyPartsData);
	const side = filmedSide(pass, direction);
	const joints: { key: string; names: [string, string, string]; oriented: boolean }[] = [
		...SIDE_JOINTS.map((j) => ({
			key: j,
			names: SIDE_POINTS[j].map((n) => side + n) as [string, string, string],
			oriented: false
		})),
		...Object.entries(FETLOCK_POINTS).map(([key, names]) => ({ key, names, oriented: true }))
	];
	const all = [...new Set(joints.flatMap((j) => j.names))];
	const points = Object.fromEntries(all.map((n) => [n, bodyPart(parts, n)]));
	const present = Object.values(points).filter((l) => l.length);
	const w = frameWindow(pass, present, offset);
	if (!w) return [];
	const masks = flagOutlierPoints(points, all);
	const flag = (pass?.direction ?? direction) !== 'right_to_left';
	const rows: FrameRow[] = [];
	for (const { f, frame } of framesOf(w)) {
		const row = { frame } as FrameRow;
		for (const j of joints) {
			const [a, b, c] = j.names.map((n) => points[n][f]);
			if (!a || !b || !c || !isFrameUsable(view?.bodyPartLikelihoods, masks, j.names, f)) continue;
			const v = j.oriented ? orientedJointAngle(a, b, c, flag) : jointAngle(a, b, c);
			if (v === null || Number.isNaN(v) || !isAnglePlausible(j.key, v)) continue;
			row[j.key] = round2(v);
		}
		rows.push(row);
	}
	return rows;
}

/** The wither–back–croup angle at the back from the body points. */
export function backCurveRows(
	view: AnalysisView | null | undefined,
	pass: Pass | null | undefined,
	offset: number
): FrameRow[] {
	const parts = obj(view?.stabilizedBodyPartsData);
	const names = ['wither', 'back', 'croup'];
	if (!names.every((n) => Array.isArray(parts[n]))) return [];
	const points = Object.fromEntries(names.map((n) => [n, bodyPart(parts, n)]));
	const w = frameWindow(pass, Object.values(points), offset, true);
	if (!w) return [];
	const masks = flagOutlierPoints(points, names);
	const rows: FrameRow[] = [];
	for (const { f, frame } of framesOf(w)) {
		const row = { frame } as FrameRow;
		const [a, b, c] = names.map((n) => points[n][f]);
		if (a && b && c && isFrameUsable(view?.bodyPartLikelihoods, masks, names, f)) {
			const v = jointAngle(a, b, c);
			if (v !== null && !Number.isNaN(v)) row.backCurve = round2(v);
		}
		rows.push(row);
	}
	return rows;
}

// ---- trimming -----------------------------------------------------------------

const has = (row: FrameRow | undefined, key: string) => row !== undefined && isNum(row[key]);

/** Removes a series' still stretches at both ends (a foot resting before it moves). */
export function trimFlatEnds(rows: FrameRow[], keys: readonly string[]): FrameRow[] {
	const out = rows.map((r) => ({ ...r }));
	for (const key of keys) {
		let start = -1;
		for (let i = 1; i < out.length; i++)
			if (has(out[i - 1], key) && has(out[i], key) && Math.abs(out[i][key] - out[i - 1][key]) > 0.01) {
				start = i - 1;
				break;
			}
		if (start < 0) continue;
		let end = out.length - 1;
		for (let i = out.length - 2; i >= 0; i--)
			if (has(out[i], key) && has(out[i + 1], key) && Math.abs(out[i + 1][key] - out[i][key]) > 0.01) {
				end = i + 1;
				break;
			}
		out.forEach((row, i) => {
			if (i < start || i > end) delete row[key];
		});
	}
	return out;
}

/** Removes values at both ends that lie far outside the band of the middle half (30 rows or more). */
export function trimEndOutliers(rows: FrameRow[], keys: readonly string[]): FrameRow[] {
	const n = rows.length;
	if (n < 30) return rows;
	const out = rows.map((r) => ({ ...r }));
	const from = Math.floor(0.25 * n);
	const to = Math.floor(0.75 * n);
	for (const key of keys) {
		const middle = out
			.slice(from, to)
			.filter((r) => has(r, key))
			.map((r) => r[key]);
		if (!middle.length) continue;
		const lo = Math.min(...middle);
		const hi = Math.max(...middle);
		const half = (hi - lo) / 2;
		const inside = (v: number) => v >= lo - half && v <= hi + half;
		for (let i = 0; i < n; i++) {
			if (!has(out[i], key)) continue;
			if (inside(out[i][key])) break;
			delete out[i][key];
		}
		for (let i = n - 1; i >= to; i--) {
			if (!has(out[i], key)) continue;
			if (inside(out[i][key])) break;
			delete out[i][key];
		}
	}
	return out;
}

/** Drops the leading and trailing rows without any of the keys; empty rows inside stay (gaps). */
export function trimEmptyEnds(rows: FrameRow[], keys: readonly string[]): FrameRow[] {
	const filled = (r: FrameRow) => keys.some((k) => has(r, k));
	const first = rows.findIndex(filled);
	if (first < 0) return [];
	let last = rows.length - 1;
	while (!filled(rows[last])) last--;
	return rows.slice(first, last + 1);
}

// ---- domains ------------------------------------------------------------------

function extent(rows: readonly FrameRow[], keys: readonly string[]): [number, number] | null {
	let lo = Infinity;
	let hi = -Infinity;
	for (const r of rows)
		for (const k of keys)
			if (has(r, k)) {
				lo = Math.min(lo, r[k]);
				hi = Math.max(hi, r[k]);
			}
	return lo === Infinity ? null : [lo, hi];
}

const padded = ([lo, hi]: [number, number], share: number, least: number): Domain => {
	const pad = Math.max(share * (hi - lo), least);
	return [lo - pad, hi + pad];
};

/** The domain set when the rows were made: kept while nothing visible has values. */
export function initialDomain(
	kind: ChartKind,
	rows: readonly FrameRow[],
	keys: readonly string[],
	fromServer: boolean
): Domain {
	if (kind === 'headBobbing' || kind === 'croupBobbing') return [0, 100];
	const e = extent(rows, keys);
	if (kind === 'bodyParts') {
		if (!e) return [-1, 1];
		const pad = Math.max(0.05 * (e[1] - e[0]), 1);
		return fromServer ? [Math.max(0, e[0]) - pad, e[1] + pad] : [-pad, e[1] - e[0] + pad];
	}
	return e ? padded(e, 0.05, 2) : [0, 1];
}

/** The shown domain from the visible series; `fallback` when they have no values. */
export function shownDomain(
	kind: ChartKind,
	rows: readonly FrameRow[],
	visible: readonly string[],
	fallback: Domain
): Domain {
	if (kind === 'backCurve') return fallback;
	const e = extent(rows, visible);
	if (!e) return fallback;
	const [lo, hi] = e;
	if (kind === 'headBobbing' || kind === 'croupBobbing') return [lo - 0.1 * (hi - lo), hi + 0.1 * (hi - lo)];
	if (kind === 'bodyParts') {
		const base = Math.max(0, lo);
		const pad = Math.max(0.05 * (hi - base), 1);
		return [base - pad, hi + pad];
	}
	return padded(e, 0.05, 2);
}

// ---- preparation --------------------------------------------------------------

export interface PreparedRows {
	rows: FrameRow[];
	keys: string[];
	domain: Domain;
	fromServer: boolean;
}

export interface PrepareInput {
	view: AnalysisView | null | undefined;
	pass: Pass | null | undefined;
	offset: number;
	direction?: string | null;
}

/** The series keys a chart plots. */
export function seriesOf(kind: ChartKind, pass: Pass | null | undefined, direction?: string | null): SeriesDef[] {
	switch (kind) {
		case 'bodyParts':
			return [...BODY_PARTS_SERIES];
		case 'headBobbing':
			return [...HEAD_SERIES];
		case 'croupBobbing':
			return [...CROUP_SERIES];
		case 'anglesPerTime':
			return angleSeries(filmedSide(pass, direction));
		case 'backCurve':
			return [...BACK_CURVE_SERIES];
	}
}

/** A chart's rows: the server's series as delivered, else computed from the body points and trimmed. */
export function prepareRows(kind: ChartKind, { view, pass, offset, direction }: PrepareInput): PreparedRows {
	const keys = seriesOf(kind, pass, direction).map((d) => d.key);
	const found = passIndexOf(view, pass);
	const index = kind === 'bodyParts' ? found : Math.max(0, found);
	const given = index >= 0 ? serverRows(view, index, kind, offset) : null;
	if (given) {
		// Body parts take every key of the first row into the first domain.
		const domainKeys = kind === 'bodyParts' ? Object.keys(given[0]).filter((k) => k !== 'frame') : keys;
		return { rows: given, keys, domain: initialDomain(kind, given, domainKeys, true), fromServer: true };
	}
	let rows: FrameRow[];
	let domainKeys = keys;
	switch (kind) {
		case 'bodyParts': {
			rows = positionRows(view, pass, offset, kind);
			domainKeys = [...new Set(rows.flatMap((r) => Object.keys(r)))].filter((k) => k !== 'frame');
			rows = trimEmptyEnds(trimEndOutliers(trimFlatEnds(rows, domainKeys), domainKeys), domainKeys);
			break;
		}
		case 'headBobbing':
		case 'croupBobbing':
			rows = trimEmptyEnds(trimFlatEnds(positionRows(view, pass, offset, kind), keys), keys);
			break;
		case 'anglesPerTime':
			rows = trimEndOutliers(trimEmptyEnds(angleRows(view, pass, offset, direction), keys), keys);
			break;
		case 'backCurve':
			rows = trimEmptyEnds(backCurveRows(view, pass, offset), keys);
			break;
	}
	return { rows, keys, domain: initialDomain(kind, rows, domainKeys, false), fromServer: false };
}

/** What the chart logs when it has nothing to draw from; null when it has. */
export function missingDataMessage(kind: ChartKind, view: AnalysisView | null | undefined): string | null {
	const parts = obj(view?.stabilizedBodyPartsData);
	const hasParts = isRecord(view?.stabilizedBodyPartsData) && Object.keys(parts).length > 0;
	const server =
		passesOf(view).some((_, i) => chartSeries(view?.chartData, i, SERVER_KEY[kind]).length > 0) ||
		chartSeries(view?.chartData, 0, SERVER_KEY[kind]).length > 0;
	if (!hasParts && !server) {
		if (kind === 'croupBobbing') return 'No body parts data available for croup chart';
		if (kind === 'anglesPerTime') return 'No body parts data available for angles chart';
		return 'No body parts data available for chart';
	}
	if (!server && (kind === 'headBobbing' || kind === 'croupBobbing')) {
		const own = (kind === 'headBobbing' ? HEAD_SERIES : CROUP_SERIES).some((d) => Array.isArray(parts[d.key]));
		if (!own)
			return kind === 'headBobbing' ? 'No head or front feet data available' : 'No croup or hind feet data available';
	}
	return null;
}

// ---- stance strip and cursor ---------------------------------------------------

export interface StripBand {
	leg: LegKey;
	row: number;
	start: number;
	end: number;
	type: 'stance' | 'swing';
}

/** The stance and swing bands of the four legs, cut to the pass and moved onto the chart's frames. */
export function stripBands(
	kind: ChartKind,
	view: AnalysisView | null | undefined,
	pass: Pass | null | undefined,
	offset: number,
	rows: readonly FrameRow[]
): StripBand[] {
	if (!rows.length) return [];
	const first = rows[0].frame;
	const last = rows[rows.length - 1].frame;
	const from = pass && isNum(pass.startFrame) ? pass.startFrame : 0;
	let to = pass && isNum(pass.endFrame) ? pass.endFrame : Infinity;
	if (!pass && isAngleChart(kind) && isNum(view?.frameCount)) to = view!.frameCount as number;
	const out: StripBand[] = [];
	STRIP_LEGS.forEach(({ leg }, row) => {
		for (const p of phasesOf(view, leg)) {
			if (p.type !== 'stance' && p.type !== 'swing') continue;
			if (p.end < from || p.start > to) continue;
			const clamp = (f: number) => Math.min(last, Math.max(first, f - from + offset));
			const start = clamp(Math.max(p.start, from));
			const end = clamp(Math.min(p.end, to));
			if (start < end) out.push({ leg, row, start, end, type: p.type });
		}
	});
	return out;
}

/** The cursor shows while the video's frame lies within the rows' frames. */
export function cursorFrame(currentFrame: number | null | undefined, rows: readonly FrameRow[]): number | null {
	if (currentFrame === null || currentFrame === undefined || !rows.length) return null;
	return currentFrame >= rows[0].frame && currentFrame <= rows[rows.length - 1].frame ? currentFrame : null;
}

/** The row nearest to a frame (rows in frame order). */
export function rowNear(rows: readonly FrameRow[], frame: number): FrameRow | null {
	if (!rows.length) return null;
	let lo = 0;
	let hi = rows.length - 1;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (rows[mid].frame < frame) lo = mid + 1;
		else hi = mid;
	}
	if (lo > 0 && Math.abs(rows[lo - 1].frame - frame) <= Math.abs(rows[lo].frame - frame)) return rows[lo - 1];
	return rows[lo];
}
