// The pose overlay document the back end publishes beside an analysis (the
// horse's body points in every frame of the clean video), its one-time
// preparation (smoothing, seams, crop, the horse's centre) and the drawing of
// one frame's points and movement trails on a 2D canvas.

/** Body points of every frame of the clean video, in overlay pixels. */
export interface PoseOverlay {
	version: 1;
	width: number;
	height: number;
	/** Rows per second of video time: row r belongs to the time from r / fps on. */
	fps: number;
	radius: number;
	bodyparts: string[];
	/** One CSS colour per body point; a missing entry draws white. */
	colors: string[];
	/** Per row x0, y0, x1, y1, … in `bodyparts` order; a negative number marks a point not detected. */
	points: number[][];
	/** [first row of the run, first source frame, last source frame] per run of source frames. */
	sourceRanges?: [number, number, number][];
	/** Per row the [x, y] of that row's picture within the source frame. */
	crop?: [number, number][];
}

export interface PreparedPoseOverlay {
	n: number;
	b: number;
	/** Smoothed x, y of point j in row r at (r × b + j) × 2; NaN where missing. */
	pos: Float32Array;
	segment: Int32Array;
	cropX: Float32Array;
	cropY: Float32Array;
	centerX: Float32Array;
	centerY: Float32Array;
}

export type TrailMode = 'none' | 'ground' | 'horse';

export interface DrawOptions {
	ox: number;
	oy: number;
	sx: number;
	sy: number;
	/** Point radius in canvas units. */
	radius: number;
	trail?: TrailMode;
	points?: boolean;
	/** Index of the body point to ring, or -1. */
	highlight?: number;
}

const WHITE = '#ffffff';
const WEIGHTS = [0.054, 0.242, 0.399, 0.242, 0.054];
const TRAIL_ROWS = 10;

export function isPoseOverlay(value: unknown): value is PoseOverlay {
	if (!value || typeof value !== 'object') return false;
	const v = value as Record<string, unknown>;
	return (
		v.version === 1 &&
		Array.isArray(v.points) &&
		Array.isArray(v.bodyparts) &&
		Array.isArray(v.colors) &&
		typeof v.width === 'number' &&
		v.width > 0 &&
		typeof v.height === 'number' &&
		v.height > 0
	);
}

const present = (value: unknown): value is number => typeof value === 'number' && value >= 0;

export function preparePoseOverlay(overlay: PoseOverlay): PreparedPoseOverlay {
	const rows = overlay.points;
	const n = rows.length;
	const b = overlay.bodyparts.length;
	const raw = new Float32Array(n * b * 2).fill(NaN);
	for (let r = 0; r < n; r++) {
		const row = rows[r] ?? [];
		for (let j = 0; j < b; j++) {
			const x = row[2 * j];
			const y = row[2 * j + 1];
			if (present(x) && present(y)) {
				raw[(r * b + j) * 2] = x;
				raw[(r * b + j) * 2 + 1] = y;
			}
		}
	}

	const starts = new Set((overlay.sourceRanges ?? []).map((range) => range?.[0]));
	const segment = new Int32Array(n);
	for (let r = 0, counter = 0; r < n; r++) {
		if (r > 0 && starts.has(r)) counter++;
		segment[r] = counter;
	}

	// A centred five-tap filter that never reaches across a seam nor fills a gap.
	const pos = new Float32Array(n * b * 2).fill(NaN);
	for (let r = 0; r < n; r++) {
		for (let j = 0; j < b; j++) {
			const at = (r * b + j) * 2;
			if (Number.isNaN(raw[at])) continue;
			let sumX = 0;
			let sumY = 0;
			let sumW = 0;
			for (let o = -2; o <= 2; o++) {
				const q = r + o;
				if (q < 0 || q >= n || segment[q] !== segment[r]) continue;
				const qi = (q * b + j) * 2;
				if (Number.isNaN(raw[qi])) continue;
				const w = WEIGHTS[o + 2];
				sumX += w * raw[qi];
				sumY += w * raw[qi + 1];
				sumW += w;
			}
			pos[at] = sumX / sumW;
			pos[at + 1] = sumY / sumW;
		}
	}

	const cropX = new Float32Array(n);
	const cropY = new Float32Array(n);
	const crop = overlay.crop;
	if (Array.isArray(crop) && crop.length === n) {
		for (let r = 0; r < n; r++) {
			cropX[r] = Number(crop[r]?.[0]);
			cropY[r] = Number(crop[r]?.[1]);
		}
	}

	const wither = overlay.bodyparts.indexOf('wither');
	const croup = overlay.bodyparts.indexOf('croup');
	const back = overlay.bodyparts.indexOf('back');
	const xOf = (r: number, j: number) => (j < 0 ? NaN : pos[(r * b + j) * 2]);
	const yOf = (r: number, j: number) => (j < 0 ? NaN : pos[(r * b + j) * 2 + 1]);
	const centerX = new Float32Array(n).fill(NaN);
	const centerY = new Float32Array(n).fill(NaN);
	for (let r = 0; r < n; r++) {
		if (!Number.isNaN(xOf(r, wither)) && !Number.isNaN(xOf(r, croup))) {
			centerX[r] = (xOf(r, wither) + xOf(r, croup)) / 2;
			centerY[r] = (yOf(r, wither) + yOf(r, croup)) / 2;
		} else if (!Number.isNaN(xOf(r, back))) {
			centerX[r] = xOf(r, back);
			centerY[r] = yOf(r, back);
		}
	}
	return { n, b, pos, segment, cropX, cropY, centerX, centerY };
}

// Trail offsets of the window rows; drawing is synchronous, so one pair serves every call.
const trailDx = new Float32Array(TRAIL_ROWS + 1);
const trailDy = new Float32Array(TRAIL_ROWS + 1);

type DrawingContext = Pick<
	CanvasRenderingContext2D,
	| 'beginPath'
	| 'moveTo'
	| 'lineTo'
	| 'arc'
	| 'fill'
	| 'stroke'
	| 'globalAlpha'
	| 'fillStyle'
	| 'strokeStyle'
	| 'lineWidth'
	| 'lineCap'
>;

export function drawPoseOverlay(
	ctx: DrawingContext,
	prepared: PreparedPoseOverlay,
	overlay: PoseOverlay,
	row: number,
	options: DrawOptions
): void {
	const { n, b, pos, segment } = prepared;
	if (n === 0 || row < 0 || row >= n) return;
	const { ox, oy, sx, sy, radius } = options;
	const trail = options.trail ?? 'none';
	const colors = overlay.colors;

	if (trail !== 'none') {
		const a = row;
		const s = Math.max(0, a - TRAIL_ROWS);
		for (let e = s; e <= a; e++) {
			if (trail === 'horse') {
				trailDx[e - s] = prepared.centerX[a] - prepared.centerX[e];
				trailDy[e - s] = prepared.centerY[a] - prepared.centerY[e];
			} else {
				trailDx[e - s] = prepared.cropX[e] - prepared.cropX[a];
				trailDy[e - s] = prepared.cropY[e] - prepared.cropY[a];
			}
		}
		ctx.lineCap = 'round';
		ctx.lineWidth = Math.max(0.7 * radius, 1.5);
		for (let j = 0; j < b; j++) {
			ctx.strokeStyle = colors[j] ?? WHITE;
			for (let k = s + 1; k <= a; k++) {
				if (segment[k] !== segment[k - 1] || segment[k] !== segment[a]) continue;
				const x0 = pos[((k - 1) * b + j) * 2];
				const x1 = pos[(k * b + j) * 2];
				const d0 = trailDx[k - 1 - s];
				const d1 = trailDx[k - s];
				if (Number.isNaN(x0) || Number.isNaN(x1) || Number.isNaN(d0) || Number.isNaN(d1)) continue;
				const y0 = pos[((k - 1) * b + j) * 2 + 1];
				const y1 = pos[(k * b + j) * 2 + 1];
				ctx.globalAlpha = (0.65 * (k - s)) / TRAIL_ROWS;
				ctx.beginPath();
				ctx.moveTo(ox + (x0 + d0) * sx, oy + (y0 + trailDy[k - 1 - s]) * sy);
				ctx.lineTo(ox + (x1 + d1) * sx, oy + (y1 + trailDy[k - s]) * sy);
				ctx.stroke();
			}
		}
		ctx.globalAlpha = 1;
	}

	if (options.points === false) return;
	const highlight = options.highlight ?? -1;
	for (let j = 0; j < b; j++) {
		const x = pos[(row * b + j) * 2];
		if (Number.isNaN(x)) continue;
		const y = pos[(row * b + j) * 2 + 1];
		ctx.beginPath();
		ctx.arc(ox + x * sx, oy + y * sy, radius, 0, Math.PI * 2);
		ctx.fillStyle = colors[j] ?? WHITE;
		ctx.fill();
		if (j === highlight) {
			ctx.lineWidth = 2;
			ctx.strokeStyle = WHITE;
			ctx.stroke();
		}
	}
}

/** "leftfrontfoot" reads "Front foot (left)" in English. */
export function bodyPartLabel(name: string, translate: (key: string) => string): string {
	const sided = /^(left|right)(.+)$/.exec(name);
	const base = sided ? sided[2] : name;
	const key = `analysisComponents.bodyParts.${base}`;
	const text = translate(key);
	const label = text === key ? base : text;
	if (!sided) return label;
	return `${label} (${translate(`analysisComponents.fetlockComparison.${sided[1]}`).toLowerCase()})`;
}
