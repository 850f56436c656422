// Long series drawn as SVG paths: scales and ticks from d3-scale, the path
// from d3-shape, and min/max decimation to the pixel columns first, so a
// ten-minute series (36,000 frames at 60 fps) draws as a few thousand points
// and the hover only moves a cursor.
import { scaleLinear, type ScaleLinear } from 'd3-scale';
import { line } from 'd3-shape';

export interface SeriesPoint {
	x: number;
	y: number;
}

/**
 * Keeps, for every pixel column, the first, lowest, highest and last point in
 * their order, which draws exactly like the full series at that width. Gaps
 * (NaN) stay gaps.
 */
export function decimateMinMax(values: ArrayLike<number>, columns: number): SeriesPoint[] {
	const n = values.length;
	if (n === 0) return [];
	const perColumn = n / Math.max(1, Math.floor(columns));
	if (perColumn <= 4) return Array.from({ length: n }, (_, x) => ({ x, y: values[x] }));
	const out: SeriesPoint[] = [];
	for (let start = 0; start < n;) {
		const end = Math.min(n, Math.max(start + 1, Math.round(start + perColumn)));
		let lo = -1;
		let hi = -1;
		for (let i = start; i < end; i++) {
			const v = values[i];
			if (Number.isNaN(v)) {
				// A gap inside the column: flush what came before it and keep the gap.
				if (lo >= 0) pushColumn(out, values, start, i - 1, lo, hi);
				out.push({ x: i, y: NaN });
				lo = hi = -1;
				start = i + 1;
				continue;
			}
			if (lo < 0 || v < values[lo]) lo = i;
			if (hi < 0 || v > values[hi]) hi = i;
		}
		if (lo >= 0) pushColumn(out, values, start, end - 1, lo, hi);
		start = end;
	}
	return out;
}

function pushColumn(
	out: SeriesPoint[],
	values: ArrayLike<number>,
	first: number,
	last: number,
	lo: number,
	hi: number
) {
	const picked = [...new Set([first, lo, hi, last])].filter((i) => !Number.isNaN(values[i])).sort((a, b) => a - b);
	for (const i of picked) out.push({ x: i, y: values[i] });
}

export interface SeriesScales {
	x: ScaleLinear<number, number>;
	y: ScaleLinear<number, number>;
}

/**
 * Frame index to x and value to y inside the padding. `nice` rounds the value
 * range out to tick values (axes want that); without it the range fills the
 * plot exactly.
 */
export function seriesScales(
	length: number,
	domainY: [number, number],
	width: number,
	height: number,
	padding = { top: 8, right: 8, bottom: 24, left: 40 },
	nice = true
): SeriesScales {
	const y = scaleLinear()
		.domain(domainY)
		.range([Math.max(padding.top + 1, height - padding.bottom), padding.top]);
	return {
		x: scaleLinear()
			.domain([0, Math.max(1, length - 1)])
			.range([padding.left, Math.max(padding.left + 1, width - padding.right)]),
		y: nice ? y.nice() : y
	};
}

/** The finite range of every series, a flat one widened by one unit. */
export function valueDomain(series: readonly ArrayLike<number>[]): [number, number] {
	let lo = Infinity;
	let hi = -Infinity;
	for (const values of series)
		for (let i = 0; i < values.length; i++) {
			const v = values[i];
			if (Number.isFinite(v)) {
				if (v < lo) lo = v;
				if (v > hi) hi = v;
			}
		}
	if (lo === Infinity) return [0, 1];
	return lo === hi ? [lo - 1, hi + 1] : [lo, hi];
}

function seriesLine(scales: SeriesScales) {
	return line<SeriesPoint>()
		.defined((p) => Number.isFinite(p.y))
		.x((p) => scales.x(p.x))
		.y((p) => scales.y(p.y));
}

/**
 * Strokes the series onto a canvas. A bitmap costs nothing to repaint under a
 * moving cursor or tooltip, where an SVG path of thousands of points is
 * stroked again for every repainted pixel region.
 */
export function drawSeries(
	context: CanvasRenderingContext2D,
	series: readonly { points: SeriesPoint[]; color: string }[],
	scales: SeriesScales,
	lineWidth = 1.5
): void {
	const draw = seriesLine(scales).context(context);
	context.lineWidth = lineWidth;
	context.lineJoin = 'round';
	for (const s of series) {
		context.beginPath();
		context.strokeStyle = s.color;
		draw(s.points);
		context.stroke();
	}
}

/**
 * The canvas sized to `width` × `height` CSS pixels at the screen's pixel
 * ratio, cleared, its context scaled to CSS pixels; null without a 2D context.
 * The bitmap is only reallocated when its size changes.
 */
export function sizedContext(
	canvas: HTMLCanvasElement,
	width: number,
	height: number
): CanvasRenderingContext2D | null {
	const ratio = window.devicePixelRatio || 1;
	const bitmapWidth = Math.round(width * ratio);
	const bitmapHeight = Math.round(height * ratio);
	if (canvas.width !== bitmapWidth) canvas.width = bitmapWidth;
	if (canvas.height !== bitmapHeight) canvas.height = bitmapHeight;
	const context = canvas.getContext('2d');
	if (!context) return null;
	context.setTransform(ratio, 0, 0, ratio, 0, 0);
	context.clearRect(0, 0, width, height);
	return context;
}

/** The frame under a pointer at `px`, clamped to the series. */
export function frameAt(px: number, scales: SeriesScales, length: number): number {
	return Math.min(Math.max(0, Math.round(scales.x.invert(px))), Math.max(0, length - 1));
}
