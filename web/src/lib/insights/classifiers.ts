// Severity classifiers by gait, the head-wither angle with its stance
// detection, and the joint-angle geometry the insight engine and charts share.
import {
	bodyPart,
	chartSeries,
	isNum,
	isRecord,
	list,
	mean,
	median,
	obj,
	phasesOf,
	round2,
	type AnalysisView,
	type Pass,
	type XY
} from './result';

export type Severity = 'none' | 'mild' | 'moderate' | 'severe';
export type Triple = readonly [number, number, number];

export const headImpactThresholds = { walk: [19.7, 26.2, 32.8], trot: [28.2, 37.6, 47] } as const;
export const headPushOffThresholds = { walk: [25.5, 34, 42.5], trot: [24.9, 33.2, 41.5] } as const;
export const croupImpactThresholds = { walk: [6.8, 9, 11.3], trot: [6, 8, 9.9] } as const;
export const croupPushOffThresholds = { walk: [13.9, 18.6, 23.2], trot: [14.9, 19.9, 24.9] } as const;
export const headWitherThresholds: Triple = [12, 20, 35];
export const legAngleThresholds: Triple = [3, 4.5, 7];

/** The middle bound only separates the two orange bands of the symmetry card. */
export function classifySeverity(value: unknown, [a, , c]: Triple): 'none' | 'moderate' | 'severe' {
	if (!isNum(value)) return 'none';
	const v = Math.abs(value);
	if (v < a) return 'none';
	return v < c ? 'moderate' : 'severe';
}

const byGait = (table: { walk: Triple; trot: Triple }) => (value: unknown, gait?: string | null) =>
	classifySeverity(value, String(gait ?? '').toLowerCase() === 'trot' ? table.trot : table.walk);

export const headImpactSeverity = byGait(headImpactThresholds);
export const headPushOffSeverity = byGait(headPushOffThresholds);
export const croupImpactSeverity = byGait(croupImpactThresholds);
export const croupPushOffSeverity = byGait(croupPushOffThresholds);
export const headWitherSeverity = (value: unknown) => classifySeverity(value, headWitherThresholds);
export const legAngleSeverity = (value: unknown) => classifySeverity(value, legAngleThresholds);

export function normaliseSeverity<T extends string>(severity: T): T | 'moderate' {
	return severity === 'mild' ? 'moderate' : severity;
}

export function severityBorderClass(severity: string | null | undefined): string {
	if (severity === 'severe') return 'border-red-500';
	if (severity === 'moderate' || severity === 'mild') return 'border-orange-500';
	if (severity === 'none') return 'border-green-500';
	return 'border-muted-foreground/30';
}

export function headWitherBorderClass(percentage: number | null | undefined): string {
	return percentage === null || percentage === undefined
		? severityBorderClass(null)
		: severityBorderClass(headWitherSeverity(percentage));
}

function finiteText(value: unknown): number | null {
	if (isNum(value)) return value;
	if (typeof value === 'string' && value.trim() !== '') {
		const n = Number(value);
		return Number.isFinite(n) ? n : null;
	}
	return null;
}

export function anomalyAngleDifference(details: unknown): number | null {
	const d = obj(details);
	if (isNum(d.angleDifferenceDeg)) return Math.abs(d.angleDifferenceDeg);
	if (isNum(d.meanLeftAngle) && isNum(d.meanRightAngle)) return Math.abs(d.meanLeftAngle - d.meanRightAngle);
	return null;
}

export function anomalySymmetryIndex(details: unknown): number | null {
	const d = obj(details);
	if (d.metric !== 'pctOfVerticalRange') return null;
	const n = finiteText(d.symmetryIndex);
	return n === null ? null : Math.abs(n);
}

// ---- head-wither angle ------------------------------------------------------------

export interface HeadWitherPoint {
	frame: number;
	angle: number;
}

/** Video frame → frame of the passes laid end to end, or null outside every pass. */
export function passFrameMapper(passes: readonly Pass[] | null | undefined): (frame: number) => number | null {
	if (!passes || passes.length === 0) return (frame) => frame;
	const spans: { start: number; end: number; offset: number }[] = [];
	let offset = 0;
	for (const p of passes) {
		const start = isNum(p.startFrame) ? p.startFrame : 0;
		const end = isNum(p.endFrame) ? p.endFrame : Infinity;
		spans.push({ start, end, offset });
		offset += end - start + 1;
	}
	return (frame) => {
		for (const s of spans) if (frame >= s.start && frame <= s.end) return frame - s.start + s.offset;
		return null;
	};
}

export function isLikelyPoint(likelihoods: unknown, part: string, frame: number): boolean {
	const values = obj(likelihoods)[part];
	if (!Array.isArray(values) || frame >= values.length) return true;
	const v = values[frame];
	return !(isNum(v) && v < 0.3);
}

export function headWitherAngles(
	stabilizedBodyPartsData: unknown,
	bodyPartLikelihoods: unknown,
	chartData: unknown,
	passes: readonly Pass[] | null | undefined
): HeadWitherPoint[] {
	const given = passes ?? [];
	const out: HeadWitherPoint[] = [];
	let offset = 0;
	for (let i = 0; i < Math.max(1, given.length); i++) {
		for (const p of chartSeries(chartData, i, 'headWitherAngles'))
			if (isNum(p.frame) && isNum(p.angle)) out.push({ frame: p.frame + offset, angle: p.angle });
		const pass = given[i];
		if (pass) offset += (pass.endFrame ?? 0) - (pass.startFrame ?? 0) + 1;
	}
	if (out.length) return out;

	const head = bodyPart(stabilizedBodyPartsData, 'head');
	const wither = bodyPart(stabilizedBodyPartsData, 'wither');
	if (!head.length || !wither.length) return [];
	const map = passFrameMapper(given);
	for (let f = 0; f < Math.min(head.length, wither.length); f++) {
		const mapped = map(f);
		const h = head[f];
		const w = wither[f];
		if (mapped === null || !h || !w) continue;
		if (!isLikelyPoint(bodyPartLikelihoods, 'head', f) || !isLikelyPoint(bodyPartLikelihoods, 'wither', f)) continue;
		if ((h.x === 0 && h.y === 0) || (w.x === 0 && w.y === 0)) continue;
		const dx = Math.abs(h.x - w.x);
		const dy = h.y - w.y;
		if (dx < 1e-6 && Math.abs(dy) < 1e-6) continue;
		out.push({ frame: mapped, angle: round2((Math.atan2(dy, dx) * 180) / Math.PI) });
	}
	return out;
}

function smooth5(values: readonly number[]): number[] {
	return values.map((_, i) => {
		const window = values.slice(Math.max(0, i - 2), i + 3);
		return window.reduce((a, b) => a + b, 0) / window.length;
	});
}

/** The frames where a foot is at its lowest (its `y` a height). */
export function stanceFramesFromFoot(points: readonly (XY | null | undefined)[]): Set<number> {
	const stance = new Set<number>();
	const n = points.length;
	if (n < 10) return stance;
	// A missing point takes its neighbour's height, so the windows keep their positions.
	const ys: number[] = [];
	let last = points.find((p) => p)?.y ?? 0;
	for (const p of points) {
		if (p && isNum(p.y)) last = p.y;
		ys.push(last);
	}
	const s = smooth5(ys);
	const half = Math.floor(Math.max(30, Math.floor(n / 4)) / 2);
	for (let e = 0; e < n; e++) {
		let lo = Infinity;
		let hi = -Infinity;
		for (let i = Math.max(0, e - half); i <= Math.min(n - 1, e + half); i++) {
			if (s[i] < lo) lo = s[i];
			if (s[i] > hi) hi = s[i];
		}
		if (hi - lo >= 1 && s[e] <= lo + 0.35 * (hi - lo)) stance.add(e);
	}
	return stance;
}

export function frontStanceFrames(view: AnalysisView | null | undefined): { left: Set<number>; right: Set<number> } {
	const map = passFrameMapper(list(view?.passes).filter(isRecord) as Pass[]);
	const side = (leg: 'leftFront' | 'rightFront', foot: string) => {
		const frames = new Set<number>();
		const phases = obj(view?.stanceSwingPhases)[leg];
		if (Array.isArray(phases)) {
			for (const p of phasesOf(view, leg))
				if (p.type === 'stance')
					for (let f = p.start; f <= p.end; f++) {
						const m = map(f);
						if (m !== null) frames.add(m);
					}
		} else {
			for (const f of stanceFramesFromFoot(bodyPart(view?.stabilizedBodyPartsData, foot))) {
				const m = map(f);
				if (m !== null) frames.add(m);
			}
		}
		return frames;
	};
	return { left: side('leftFront', 'leftfrontfoot'), right: side('rightFront', 'rightfrontfoot') };
}

export interface HeadWitherAssessment {
	leftStanceMean: number | null;
	rightStanceMean: number | null;
	asymmetry: number | null;
	strideRange: number | null;
	rangePct: number | null;
	severity: 'none' | 'moderate' | 'severe';
	higherSide: 'left' | 'right' | null;
}

function percentile(sorted: readonly number[], p: number): number {
	return sorted[Math.round((p / 100) * (sorted.length - 1))];
}

export function assessHeadWither(view: AnalysisView | null | undefined): HeadWitherAssessment {
	const passes = list(view?.passes).filter(isRecord) as Pass[];
	const series = headWitherAngles(view?.stabilizedBodyPartsData, view?.bodyPartLikelihoods, view?.chartData, passes);
	const stance = frontStanceFrames(view);
	const leftStanceMean = mean(
		series.filter((p) => stance.left.has(p.frame) && !stance.right.has(p.frame)).map((p) => p.angle)
	);
	const rightStanceMean = mean(
		series.filter((p) => stance.right.has(p.frame) && !stance.left.has(p.frame)).map((p) => p.angle)
	);
	const asymmetry =
		leftStanceMean !== null && rightStanceMean !== null ? Math.abs(rightStanceMean - leftStanceMean) : null;

	const map = passFrameMapper(passes);
	const starts = phasesOf(view, 'leftFront')
		.filter((p) => p.type === 'stance')
		.map((p) => map(p.start))
		.filter((f): f is number => f !== null)
		.sort((a, b) => a - b);
	const ranges: number[] = [];
	for (let i = 0; i + 1 < starts.length; i++) {
		const angles = series.filter((p) => p.frame >= starts[i] && p.frame < starts[i + 1]).map((p) => p.angle);
		if (angles.length >= 5) ranges.push(Math.max(...angles) - Math.min(...angles));
	}
	let strideRange: number | null = null;
	if (ranges.length >= 2) strideRange = median(ranges);
	else if (series.length >= 10) {
		const sorted = series.map((p) => p.angle).sort((a, b) => a - b);
		strideRange = percentile(sorted, 95) - percentile(sorted, 5);
	}
	const rangePct =
		asymmetry !== null && strideRange !== null && strideRange > 0 ? (asymmetry / strideRange) * 100 : null;
	const higherSide =
		leftStanceMean === null || rightStanceMean === null || leftStanceMean === rightStanceMean
			? null
			: rightStanceMean > leftStanceMean
				? 'right'
				: 'left';
	return {
		leftStanceMean,
		rightStanceMean,
		asymmetry,
		strideRange,
		rangePct,
		severity: headWitherSeverity(rangePct),
		higherSide
	};
}

export function angleStats(points: readonly HeadWitherPoint[]) {
	if (!points.length) return null;
	const sorted = points.map((p) => p.angle).sort((a, b) => a - b);
	const m = mean(sorted)!;
	const variance = sorted.reduce((sum, v) => sum + (v - m) ** 2, 0) / sorted.length;
	return {
		mean: round2(m),
		median: round2(median(sorted)!),
		min: sorted[0],
		max: sorted[sorted.length - 1],
		stdDev: round2(Math.sqrt(variance))
	};
}

// ---- geometry ---------------------------------------------------------------------

export function jointAngle(a: XY, b: XY, c: XY): number | null {
	const u = { x: a.x - b.x, y: a.y - b.y };
	const v = { x: c.x - b.x, y: c.y - b.y };
	const lu = Math.hypot(u.x, u.y);
	const lv = Math.hypot(v.x, v.y);
	if (lu < 10 || lv < 10) return null;
	const cos = Math.min(1, Math.max(-1, (u.x * v.x + u.y * v.y) / (lu * lv)));
	return (Math.acos(cos) * 180) / Math.PI;
}

export function orientedJointAngle(a: XY, b: XY, c: XY, side: boolean): number | null {
	const u = { x: a.x - b.x, y: a.y - b.y };
	const v = { x: c.x - b.x, y: c.y - b.y };
	if (Math.hypot(u.x, u.y) < 10 || Math.hypot(v.x, v.y) < 10) return null;
	let t = (Math.atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y) * 180) / Math.PI;
	if (t < 0) t += 360;
	return side ? t : 360 - t;
}

export function flagOutlierPoints(
	points: Record<string, readonly (Partial<XY> | null | undefined)[]>,
	parts: readonly string[],
	window = 11,
	factor = 3
): Record<string, boolean[]> {
	const half = Math.floor(window / 2);
	const out: Record<string, boolean[]> = {};
	for (const part of parts) {
		const list = points[part] ?? [];
		if (!list.length) {
			out[part] = [];
			continue;
		}
		const present = (p: Partial<XY> | null | undefined): p is XY => !!p && isNum(p.x) && isNum(p.y);
		const usable = list.map(present);
		const distances = new Map<number, number>();
		list.forEach((p, i) => {
			if (!present(p)) return;
			const near = list.slice(Math.max(0, i - half), i + half + 1).filter(present);
			if (near.length < 3) return;
			const mx = median(near.map((q) => q.x))!;
			const my = median(near.map((q) => q.y))!;
			distances.set(i, Math.hypot(p.x - mx, p.y - my));
		});
		if (distances.size >= 3) {
			const threshold = Math.max(factor * median([...distances.values()])!, 15);
			for (const [i, d] of distances) if (usable[i] && d > threshold) usable[i] = false;
		}
		out[part] = usable;
	}
	return out;
}

export function isFrameUsable(
	likelihoods: unknown,
	masks: Record<string, readonly boolean[]>,
	parts: readonly string[],
	frame: number
): boolean {
	return parts.every((part) => isLikelyPoint(likelihoods, part, frame) && masks[part]?.[frame] !== false);
}

const RANGE_40: [number, number] = [40, 180];
const FETLOCK: [number, number] = [100, 270];
export const plausibleAngleRanges: Readonly<Record<string, [number, number]>> = Object.fromEntries([
	...['shoulder', 'elbow', 'hip'].flatMap((j) => [j, `left${cap(j)}`, `right${cap(j)}`].map((k) => [k, RANGE_40])),
	...['carpus', 'leftCarpus', 'rightCarpus'].map((k) => [k, [90, 180]]),
	...['stifle', 'leftStifle', 'rightStifle'].map((k) => [k, [60, 180]]),
	...['hock', 'leftHock', 'rightHock'].map((k) => [k, [70, 180]]),
	...[
		'fetlockFront',
		'fetlockHind',
		'leftFront',
		'rightFront',
		'leftHind',
		'rightHind',
		'leftFrontFetlock',
		'rightFrontFetlock',
		'leftHindFetlock',
		'rightHindFetlock'
	].map((k) => [k, FETLOCK])
]);

function cap(text: string): string {
	return text.charAt(0).toUpperCase() + text.slice(1);
}

export function isAnglePlausible(key: string, angle: number): boolean {
	const range = plausibleAngleRanges[key];
	return !range || (angle >= range[0] && angle <= range[1]);
}
