// Geometry of the square picture cropper: the picture always covers the frame,
// zoom runs from 1 (just covering) to 4, and the picture's edges never come
// inside the frame. Pure functions over sizes read from the laid-out elements.

/** [s, 0, 0, s, tx, ty]: a uniform scale and the shift of the picture's centre. */
export type CropMatrix = [number, number, number, number, number, number];

export interface CropGeometry {
	/** The frame's width and height. */
	W: number;
	H: number;
	/** The picture's untransformed width and height. */
	w: number;
	h: number;
	/** The picture's untransformed centre in the frame. */
	bx: number;
	by: number;
}

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
export const ZOOM_STEP = 0.01;
export const TOLERANCE = 0.01;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** Null when a size is 0 (not laid out, or no picture): then nothing is done. */
export function knownGeometry(g: CropGeometry): CropGeometry | null {
	return g.W > 0 && g.H > 0 && g.w > 0 && g.h > 0 ? g : null;
}

/** The scale at which the picture just covers the frame. */
export function coverScale(g: CropGeometry): number {
	return Math.max(g.W / g.w, g.H / g.h);
}

/** The matrix for scale `s` with the picture's centre at (x, y), within the limits. */
export function constrain(g: CropGeometry, s: number, x: number, y: number): CropMatrix {
	const c = coverScale(g);
	const scale = clamp(s, c, MAX_ZOOM * c);
	const a = (g.w * scale) / 2;
	const b = (g.h * scale) / 2;
	const cx = clamp(x, g.W - a, a);
	const cy = clamp(y, g.H - b, b);
	return [scale, 0, 0, scale, cx - g.bx, cy - g.by];
}

/** The zoom value that a matrix shows (1 = covering). */
export function zoomOf(g: CropGeometry, m: CropMatrix): number {
	return m[0] / coverScale(g);
}

/**
 * Zoom to `z`: with `recentre` the picture's centre goes to the frame's centre;
 * otherwise the point under the frame's centre stays where it is.
 */
export function zoomTo(g: CropGeometry, current: CropMatrix, z: number, recentre: boolean): CropMatrix {
	const target = coverScale(g) * clamp(z, MIN_ZOOM, MAX_ZOOM);
	const ratio = current[0] === 0 ? 1 : target / current[0];
	const fx = g.W / 2;
	const fy = g.H / 2;
	if (recentre) return constrain(g, target, fx, fy);
	const px = g.bx + current[4];
	const py = g.by + current[5];
	return constrain(g, target, fx + (px - fx) * ratio, fy + (py - fy) * ratio);
}

/**
 * A move or zoom the user asked for: through unchanged when it keeps the limits
 * (within the tolerance), else the constrained matrix to apply instead.
 */
export function reviewRequest(
	g: CropGeometry,
	requested: CropMatrix
): { accept: true; matrix: CropMatrix } | { accept: false; matrix: CropMatrix } {
	const fixed = constrain(g, requested[0], g.bx + requested[4], g.by + requested[5]);
	const differs = fixed.some((value, i) => Math.abs(value - requested[i]) > TOLERANCE);
	return differs ? { accept: false, matrix: fixed } : { accept: true, matrix: requested };
}

/** The matrix after moving the picture by (dx, dy). */
export function moved(m: CropMatrix, dx: number, dy: number): CropMatrix {
	return [m[0], 0, 0, m[3], m[4] + dx, m[5] + dy];
}

/** The matrix after scaling by `factor` about the frame point (px, py). */
export function scaledAbout(g: CropGeometry, m: CropMatrix, factor: number, px: number, py: number): CropMatrix {
	const cx = g.bx + m[4];
	const cy = g.by + m[5];
	const s = m[0] * factor;
	return [s, 0, 0, s, px + (cx - px) * factor - g.bx, py + (cy - py) * factor - g.by];
}

/** The part of the picture (in its own pixels) that the frame shows. */
export function visibleSource(g: CropGeometry, m: CropMatrix): { x: number; y: number; width: number; height: number } {
	const s = m[0];
	const left = g.bx + m[4] - (g.w * s) / 2;
	const top = g.by + m[5] - (g.h * s) / 2;
	return { x: 0 - left / s, y: 0 - top / s, width: g.W / s, height: g.H / s };
}
