// The head-angle radial drawing: windows of display angles, ticks, view box,
// the spokes' stance colours and the statistics beside it. Angles in degrees;
// 0 points right and angles grow clockwise on screen.
export const CENTRE = 200;
export const OUTER_RADIUS = 160;

export interface AnglePoint {
	frame: number;
	angle: number;
}

export interface AngleWindow {
	lo: number;
	hi: number;
}

/** A point of the drawing, mirrored when the horse goes left to right so the head points its way. */
export function radialPoint(
	angle: number,
	radius: number,
	direction: string | null | undefined
): { x: number; y: number } {
	const a = (angle * Math.PI) / 180;
	const dx = radius * Math.cos(a);
	return { x: direction === 'left_to_right' ? CENTRE - dx : CENTRE + dx, y: CENTRE + radius * Math.sin(a) };
}

/** [lo − 20, hi + 20] around the display angles, at least 60° wide about its centre. */
export function frameWindow(displayAngles: readonly number[]): AngleWindow | null {
	if (!displayAngles.length) return null;
	let lo = Math.min(...displayAngles) - 20;
	let hi = Math.max(...displayAngles) + 20;
	if (hi - lo < 60) {
		const c = (lo + hi) / 2;
		lo = c - 30;
		hi = c + 30;
	}
	return { lo, hi };
}

/** The summary's window around its two (or one) display angles, at least 8° wide. */
export function summaryWindow(displayAngles: readonly number[]): AngleWindow | null {
	if (!displayAngles.length) return null;
	const small = Math.min(...displayAngles);
	const large = Math.max(...displayAngles);
	const pad = Math.max(3, 0.6 * (large - small));
	let lo = small - pad;
	let hi = large + pad;
	if (hi - lo < 8) {
		const c = (lo + hi) / 2;
		lo = c - 4;
		hi = c + 4;
	}
	return { lo, hi };
}

export function summaryTickStep(width: number): number {
	if (width <= 10) return 1;
	if (width <= 25) return 2;
	if (width <= 50) return 5;
	return 10;
}

/** Multiples of `step` inside the window; without one every 30° round the circle. */
export function windowTicks(w: AngleWindow | null, step = 10): number[] {
	if (!w) return Array.from({ length: 12 }, (_, i) => i * 30);
	const out: number[] = [];
	for (let k = Math.ceil(w.lo / step - 1e-9); k * step <= w.hi + 1e-9; k++) out.push(Math.round(k * step * 1e6) / 1e6);
	return out;
}

/** The summary draws a narrow window over at least 70° of the circle. */
export function summaryZoom(w: AngleWindow | null): (angle: number) => number {
	if (!w || w.hi - w.lo >= 70) return (a) => a;
	const c = (w.lo + w.hi) / 2;
	const k = 70 / (w.hi - w.lo);
	return (a) => c + (a - c) * k;
}

/** The view box that frames the centre and the window's arc at radius 190, 25 units to spare. */
export function radialViewBox(
	w: AngleWindow | null,
	direction: string | null | undefined,
	options: { step?: number; includeZero?: boolean } = {}
): string {
	if (!w) return '0 0 400 400';
	const step = options.step ?? 0.5;
	const xs = [CENTRE];
	const ys = [CENTRE];
	const add = (a: number) => {
		const p = radialPoint(a, 190, direction);
		xs.push(p.x);
		ys.push(p.y);
	};
	const n = Math.round((w.hi - w.lo) / step);
	for (let i = 0; i <= n; i++) add(w.lo + i * step);
	if (options.includeZero && (w.lo <= 10 || w.hi >= 350)) add(0);
	const x0 = Math.min(...xs) - 25;
	const y0 = Math.min(...ys) - 25;
	const r = (v: number) => Math.round(v * 100) / 100;
	return `${r(x0)} ${r(y0)} ${r(Math.max(...xs) + 25 - x0)} ${r(Math.max(...ys) + 25 - y0)}`;
}

export const clampAngle = (a: number) => Math.min(360, Math.max(0, a));

/** The frame nearest to `frame` (the first on a tie), however far. */
export function nearestPoint<P extends { frame: number }>(
	points: readonly P[],
	frame: number | null | undefined
): P | null {
	if (frame === null || frame === undefined || !points.length) return null;
	let best = points[0];
	for (const p of points) if (Math.abs(p.frame - frame) < Math.abs(best.frame - frame)) best = p;
	return best;
}

export interface AngleStats {
	mean: number;
	median: number;
	min: number;
	max: number;
	stdDev: number;
	count: number;
	behindPct: number;
}

export function angleStatistics(values: readonly number[]): AngleStats | null {
	const n = values.length;
	if (!n) return null;
	const sorted = [...values].sort((a, b) => a - b);
	const mean = sorted.reduce((a, b) => a + b, 0) / n;
	const variance = sorted.reduce((s, v) => s + (v - mean) ** 2, 0) / n;
	return {
		mean,
		median: sorted[Math.floor(n / 2)],
		min: sorted[0],
		max: sorted[n - 1],
		stdDev: Math.sqrt(variance),
		count: n,
		behindPct: Math.round((sorted.filter((v) => v < 0).length / n) * 100)
	};
}

/** The head carriage check: green when never behind the vertical, orange below 20 %, red from 20 %. */
export function verticalCheckTone(behindPct: number): 'ok' | 'warn' | 'fail' {
	if (behindPct === 0) return 'ok';
	return behindPct < 20 ? 'warn' : 'fail';
}

export const STANCE_COLORS = { right: '#4df3ce', left: '#ff964f', swing: '#94a3b8' } as const;

export interface StanceToggles {
	right: boolean;
	left: boolean;
	swing: boolean;
}

/** A head–wither spoke's colour by which front foot is on the ground, or null when its set is hidden. */
export function stanceColor(
	frame: number,
	stance: { left: ReadonlySet<number>; right: ReadonlySet<number> },
	on: StanceToggles,
	direction: string | null | undefined
): string | null {
	const inLeft = stance.left.has(frame);
	const inRight = stance.right.has(frame);
	if (inLeft && inRight) {
		if (on.left && on.right) return direction === 'left_to_right' ? STANCE_COLORS.left : STANCE_COLORS.right;
		if (on.right) return STANCE_COLORS.right;
		if (on.left) return STANCE_COLORS.left;
		return null;
	}
	if (inRight) return on.right ? STANCE_COLORS.right : null;
	if (inLeft) return on.left ? STANCE_COLORS.left : null;
	return on.swing ? STANCE_COLORS.swing : null;
}

export interface RadialTick {
	at: number;
	text: string;
}

export interface PerFrameModel {
	/** Per frame: display angle and the value shown for it. */
	points: { frame: number; at: number; value: number }[];
	window: AngleWindow | null;
	ticks: RadialTick[];
	viewBox: string;
	stats: AngleStats | null;
	meanAt: number | null;
}

/**
 * The per-frame charts: the head–wither angle is drawn at 180 + angle; the
 * head–nose angle as v = 90 − angle (negative behind the vertical), drawn at 90 + v.
 */
export function perFrameModel(
	kind: 'wither' | 'nose',
	series: readonly AnglePoint[],
	direction: string | null | undefined
): PerFrameModel {
	const base = kind === 'wither' ? 180 : 90;
	const points = series
		.filter((p) => Number.isFinite(p.frame) && Number.isFinite(p.angle))
		.map((p) => {
			const value = kind === 'wither' ? p.angle : 90 - p.angle;
			return { frame: p.frame, at: base + value, value };
		});
	const window = frameWindow(points.map((p) => p.at));
	const stats = angleStatistics(points.map((p) => p.value));
	return {
		points,
		window,
		ticks: windowTicks(window).map((at) => ({ at, text: `${window ? Math.round((at - base) * 1e6) / 1e6 : at}°` })),
		viewBox: radialViewBox(window, direction, { includeZero: true }),
		stats,
		meanAt: stats ? base + stats.mean : null
	};
}

export interface SummaryModel {
	window: AngleWindow | null;
	ticks: RadialTick[];
	viewBox: string;
	/** Drawn display angles of the two stance means (null when missing). */
	leftAt: number | null;
	rightAt: number | null;
}

/** The summary's two spokes at 180 + mean, zoomed so a narrow window spans 70°. */
export function summaryModel(
	leftMean: number | null,
	rightMean: number | null,
	direction: string | null | undefined
): SummaryModel {
	const shown = [leftMean, rightMean].filter((m): m is number => m !== null && Number.isFinite(m)).map((m) => 180 + m);
	const window = summaryWindow(shown);
	const zoom = summaryZoom(window);
	const step = window ? summaryTickStep(window.hi - window.lo) : 30;
	const drawn = window ? { lo: zoom(window.lo), hi: zoom(window.hi) } : null;
	return {
		window,
		ticks: windowTicks(window, step).map((at) => ({
			at: window ? zoom(at) : at,
			text: `${window ? Math.round((at - 180) * 1e6) / 1e6 : at}°`
		})),
		viewBox: radialViewBox(drawn, direction, { step: 0.1 }),
		leftAt: leftMean !== null && Number.isFinite(leftMean) ? zoom(180 + leftMean) : null,
		rightAt: rightMean !== null && Number.isFinite(rightMean) ? zoom(180 + rightMean) : null
	};
}
