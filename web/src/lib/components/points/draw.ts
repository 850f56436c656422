// Drawing of the points editor's three canvases (the frame with its points,
// the timeline of all rows, the charts of the shown pass) and the view's
// geometry: fit, wheel zoom and the hit test of a press.
import type { PassSeries, PoseEditingState } from '$lib/pose/editing';
import { isPresent } from '$lib/pose/editing';
import type { PoseOverlay } from '$lib/pose/overlay';
import { seriesScales } from '$lib/charts/series';
import { formatDecimal } from '$lib/utils/locale-format';

export const LEFT = '#3b82f6';
export const RIGHT = '#f97316';
const YELLOW = '#facc15';
const GREEN = '#22c55e';
export const ZOOM_STEP = 1.15;
export const HIT_RADIUS = 14;

export interface View {
	zoom: number;
	panX: number;
	panY: number;
}

export function fitView(width: number, height: number, overlayWidth: number, overlayHeight: number): View {
	const zoom = Math.min(width / overlayWidth, height / overlayHeight) || 1;
	return { zoom, panX: (width - overlayWidth * zoom) / 2, panY: (height - overlayHeight * zoom) / 2 };
}

/** One wheel notch at (x, y): the overlay point under the pointer stays put. */
export function zoomAt(view: View, x: number, y: number, up: boolean): View {
	const zoom = Math.min(12, Math.max(0.2, view.zoom * (up ? ZOOM_STEP : 1 / ZOOM_STEP)));
	const ox = (x - view.panX) / view.zoom;
	const oy = (y - view.panY) / view.zoom;
	return { zoom, panX: x - ox * zoom, panY: y - oy * zoom };
}

export const toOverlay = (view: View, x: number, y: number): [number, number] => [
	(x - view.panX) / view.zoom,
	(y - view.panY) / view.zoom
];

/** The nearest present point within 14 screen pixels (the first on a tie), or −1. */
export function hitTest(
	row: readonly number[] | undefined,
	count: number,
	ox: number,
	oy: number,
	zoom: number
): number {
	if (!row) return -1;
	const limit = (HIT_RADIUS / zoom) ** 2;
	let best = -1;
	let bestD = limit;
	for (let j = 0; j < count; j++) {
		const x = row[2 * j];
		const y = row[2 * j + 1];
		if (typeof x !== 'number' || typeof y !== 'number' || x < 0 || y < 0) continue;
		const d = (x - ox) ** 2 + (y - oy) ** 2;
		if (d < bestD) [best, bestD] = [j, d];
	}
	return best;
}

const CHAINS: { names: string[]; color: string }[] = [
	{ names: ['nose', 'head', 'neck', 'wither', 'back', 'croup'], color: 'rgba(255,255,255,0.6)' },
	...(['left', 'right'] as const).flatMap((side) =>
		[
			['hip', 'stifle', 'hock', 'hindfetlock', 'hindfoot'],
			['shoulder', 'elbow', 'knee', 'frontfetlock', 'frontfoot']
		].map((chain) => ({ names: chain.map((b) => side + b), color: side === 'left' ? LEFT : RIGHT }))
	)
];

const sideColor = (name: string) => (name.startsWith('left') ? LEFT : name.startsWith('right') ? RIGHT : '#fff');

export interface MainScene {
	state: PoseEditingState;
	overlay: PoseOverlay;
	image: CanvasImageSource | null;
	view: View;
	lines: boolean;
}

export function drawMain(ctx: CanvasRenderingContext2D, width: number, height: number, scene: MainScene): void {
	const { state, overlay, view } = scene;
	ctx.fillStyle = '#111';
	ctx.fillRect(0, 0, width, height);
	ctx.save();
	ctx.translate(view.panX, view.panY);
	ctx.scale(view.zoom, view.zoom);
	if (scene.image) ctx.drawImage(scene.image, 0, 0, overlay.width, overlay.height);
	else {
		ctx.fillStyle = '#222';
		ctx.fillRect(0, 0, overlay.width, overlay.height);
	}
	const lineWidth = 2 / view.zoom;
	ctx.lineWidth = lineWidth;
	const row = state.points[state.current] ?? [];
	const names = state.bodyparts;
	if (scene.lines) {
		for (const chain of CHAINS) {
			ctx.strokeStyle = chain.color;
			ctx.beginPath();
			let open = false;
			for (const name of chain.names) {
				const j = names.indexOf(name);
				if (j < 0 || !isPresent(state.points, state.current, j)) {
					open = false;
					continue;
				}
				if (open) ctx.lineTo(row[2 * j]!, row[2 * j + 1]!);
				else ctx.moveTo(row[2 * j]!, row[2 * j + 1]!);
				open = true;
			}
			ctx.stroke();
		}
	}
	const radius = (Math.max(3, overlay.radius || 5) / Math.sqrt(view.zoom)) * 1.2;
	for (let j = 0; j < names.length; j++) {
		if (!isPresent(state.points, state.current, j)) continue;
		const [x, y] = [row[2 * j]!, row[2 * j + 1]!];
		ctx.beginPath();
		ctx.arc(x, y, radius, 0, Math.PI * 2);
		ctx.fillStyle = overlay.colors[j] || '#fff';
		ctx.fill();
		ctx.strokeStyle = sideColor(names[j]!);
		ctx.lineWidth = lineWidth;
		ctx.stroke();
		if (j === state.selected) {
			ctx.beginPath();
			ctx.arc(x, y, 2.2 * radius, 0, Math.PI * 2);
			ctx.strokeStyle = YELLOW;
			ctx.lineWidth = 1.5 * lineWidth;
			ctx.stroke();
		}
	}
	ctx.restore();
}

/**
 * A drawing kept as a bitmap while its key stays the same: the parts of the
 * timeline and the charts that do not move with the current row are painted
 * once per edit instead of once per row.
 */
export class CachedLayer {
	readonly #canvas = document.createElement('canvas');
	#key = '';

	draw(
		ctx: CanvasRenderingContext2D,
		width: number,
		height: number,
		key: string,
		paint: (c: CanvasRenderingContext2D) => void
	): void {
		const ratio = window.devicePixelRatio || 1;
		const full = `${key}|${width}x${height}@${ratio}`;
		if (full !== this.#key) {
			this.#key = full;
			this.#canvas.width = Math.max(1, Math.round(width * ratio));
			this.#canvas.height = Math.max(1, Math.round(height * ratio));
			const c = this.#canvas.getContext('2d');
			if (!c) return;
			c.setTransform(ratio, 0, 0, ratio, 0, 0);
			paint(c);
		}
		ctx.drawImage(this.#canvas, 0, 0, width, height);
	}
}

export interface TimelineLabels {
	hindTrack: string;
	frontTrack: string;
}

/** The row under x on a strip of `count` equal slots. */
export const slotAt = (x: number, width: number, count: number) => Math.floor((x / width) * count);

export function drawTimeline(
	ctx: CanvasRenderingContext2D,
	width: number,
	height: number,
	state: PoseEditingState,
	overlayWidth: number,
	labels: TimelineLabels
): void {
	const rows = state.rowCount;
	ctx.fillStyle = '#0b0b0b';
	ctx.fillRect(0, 0, width, height);
	if (rows === 0) return;
	const slot = width / rows;
	const xOf = (r: number) => (r + 0.5) * slot;
	state.passRows.forEach((passRows, i) => {
		if (passRows.length === 0) return;
		ctx.fillStyle = i % 2 === 0 ? 'rgba(255,255,255,0.09)' : 'rgba(255,255,255,0.05)';
		ctx.fillRect(passRows[0]! * slot, 0, (passRows[passRows.length - 1]! - passRows[0]! + 1) * slot, height);
	});
	const range = state.range;
	if (range) {
		ctx.fillStyle = 'rgba(250,204,21,0.18)';
		ctx.fillRect(range[0] * slot, 0, (range[1] - range[0] + 1) * slot, height);
	}
	const h = (height - 16) / 2;
	const tracks: [number, string, string, string][] = [
		[8, 'croup', 'hindfoot', labels.hindTrack],
		[8 + h, 'wither', 'frontfoot', labels.frontTrack]
	];
	const names = state.bodyparts;
	const points = state.points;
	ctx.lineWidth = 1.5;
	for (const [top, reference, foot, label] of tracks) {
		const ref = names.indexOf(reference);
		for (const [side, color] of [
			['left', LEFT],
			['right', RIGHT]
		] as const) {
			const f = names.indexOf(side + foot);
			if (ref < 0 || f < 0) continue;
			ctx.strokeStyle = color;
			ctx.beginPath();
			let open = false;
			for (let r = 0; r < rows; r++) {
				const pass = state.rowPass[r]! >= 0 ? state.passes[state.rowPass[r]!] : undefined;
				if (!pass || !isPresent(points, r, f) || !isPresent(points, r, ref)) {
					open = false;
					continue;
				}
				let d = points[r]![2 * f]! - points[r]![2 * ref]!;
				if (pass.direction === 'right_to_left') d = -d;
				const y = top + h / 2 - (d / (overlayWidth * 0.35)) * (h / 2);
				if (open) ctx.lineTo(xOf(r), y);
				else ctx.moveTo(xOf(r), y);
				open = true;
			}
			ctx.stroke();
		}
		ctx.font = '10px sans-serif';
		ctx.fillStyle = 'rgba(255,255,255,0.5)';
		ctx.fillText(label, 4, top + 10);
	}
	ctx.fillStyle = YELLOW;
	for (const r of state.edited) ctx.fillRect(xOf(r), 0, 1, 4);
	ctx.fillStyle = GREEN;
	for (const r of state.checked) ctx.fillRect(xOf(r), height - 4, 1, 4);
}

/** The timeline: its cached picture of all rows, then the current row's bar. */
export function drawTimelineWithRow(
	ctx: CanvasRenderingContext2D,
	width: number,
	height: number,
	state: PoseEditingState,
	overlayWidth: number,
	labels: TimelineLabels,
	layer: CachedLayer
): void {
	const key = `${state.editCounter}|${state.checkedVersion}|${state.range}|${labels.hindTrack}|${labels.frontTrack}`;
	layer.draw(ctx, width, height, key, (c) => drawTimeline(c, width, height, state, overlayWidth, labels));
	if (state.rowCount === 0) return;
	ctx.fillStyle = '#fff';
	ctx.fillRect(((state.current + 0.5) * width) / state.rowCount - 1, 0, 2, height);
}

export interface ChartLabels {
	head: string;
	croup: string;
	/** The page language the values are written in. */
	language: string | null;
}

/** The pass the charts show: the current row's, else the first. */
export function chartPassIndex(state: PoseEditingState): number {
	const at = state.rowPass[state.current] ?? -1;
	return at >= 0 ? at : 0;
}

export function drawCharts(
	ctx: CanvasRenderingContext2D,
	width: number,
	height: number,
	state: PoseEditingState,
	series: PassSeries | undefined,
	labels: ChartLabels
): void {
	ctx.fillStyle = '#0b0b0b';
	ctx.fillRect(0, 0, width, height);
	if (!series || series.rows.length < 2) return;
	const n = series.rows.length;
	const slot = width / n;
	const xOf = (i: number) => (i + 0.5) * slot;
	const half = height / 2;
	const panels: [number, (number | null)[], boolean[], boolean[], string, string][] = [
		[0, series.headWither, series.leftFront, series.rightFront, labels.head, '°'],
		[half, series.croupHeight, series.leftHind, series.rightHind, labels.croup, ' px']
	];
	for (const [top, values, left, right, title, unit] of panels) {
		const bottom = top + half;
		for (let i = 0; i < n; i++) {
			if (left[i]) {
				ctx.fillStyle = LEFT;
				ctx.fillRect(i * slot, bottom - 10, Math.max(slot, 1), 3);
			}
			if (right[i]) {
				ctx.fillStyle = RIGHT;
				ctx.fillRect(i * slot, bottom - 6, Math.max(slot, 1), 3);
			}
		}
		const known = values.filter((v): v is number => v !== null);
		if (known.length >= 2) {
			let min = Math.min(...known);
			let max = Math.max(...known);
			const [shownMin, shownMax] = [min, max];
			if (max - min < 1e-6) [min, max] = [min - 1, max + 1];
			// Slot centres across, the band between the panel's title and its strips down.
			const { x, y } = seriesScales(
				n,
				[min, max],
				width,
				height,
				{ top: top + 14, right: slot / 2, bottom: height - bottom + 12, left: slot / 2 },
				false
			);
			ctx.strokeStyle = 'rgba(255,255,255,0.85)';
			ctx.lineWidth = 1.5;
			ctx.beginPath();
			let open = false;
			values.forEach((v, i) => {
				if (v === null) {
					open = false;
					return;
				}
				if (open) ctx.lineTo(x(i), y(v));
				else ctx.moveTo(x(i), y(v));
				open = true;
			});
			ctx.stroke();
			ctx.font = '10px sans-serif';
			ctx.fillStyle = 'rgba(255,255,255,0.55)';
			ctx.fillText(
				`${title} · ${formatDecimal(shownMax, 1, labels.language)}${unit} / ${formatDecimal(shownMin, 1, labels.language)}${unit}`,
				4,
				top + 10
			);
		}
	}
	ctx.strokeStyle = 'rgba(255,255,255,0.12)';
	ctx.lineWidth = 1;
	ctx.beginPath();
	ctx.moveTo(0, half);
	ctx.lineTo(width, half);
	ctx.stroke();
	ctx.fillStyle = YELLOW;
	series.rows.forEach((r, i) => {
		if (state.edited.has(r)) ctx.fillRect(xOf(i), 0, 1, 3);
	});
}

/** The charts of a pass: their cached picture, then the current row's bar when it belongs to the pass. */
export function drawChartsWithRow(
	ctx: CanvasRenderingContext2D,
	width: number,
	height: number,
	state: PoseEditingState,
	passIndex: number,
	labels: ChartLabels,
	layer: CachedLayer
): void {
	const series = state.series[passIndex];
	layer.draw(
		ctx,
		width,
		height,
		`${passIndex}|${state.seriesVersion}|${state.editCounter}|${labels.head}|${labels.croup}`,
		(c) => drawCharts(c, width, height, state, series, labels)
	);
	if (!series || series.rows.length < 2) return;
	const first = series.rows[0]!;
	// Pass rows run in row order, mostly without gaps: look the row up from the first.
	let at = state.current - first;
	if (series.rows[at] !== state.current) at = series.rows.indexOf(state.current);
	if (at < 0) return;
	ctx.fillStyle = YELLOW;
	ctx.fillRect(((at + 0.5) * width) / series.rows.length - 1, 0, 2, height);
}
