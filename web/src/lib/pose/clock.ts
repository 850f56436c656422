// The timing and geometry behind the overlay layer: where the displayed
// picture sits inside the video element, which row a time belongs to, and a
// model of the media clock that predicts the frame that will be on screen
// when the canvas is shown. The browser reports the position only coarsely,
// and a point drawn a frame early or late visibly slides off the leg.
import type { PreparedPoseOverlay } from './overlay';

export const LEAD_STORAGE_KEY = 'velmora.poseOverlayLeadMs';

export interface Geometry {
	/** Offset of the displayed picture inside the element, CSS pixels. */
	x: number;
	y: number;
	/** CSS pixels per overlay pixel. */
	sx: number;
	sy: number;
	/** Point radius, CSS pixels. */
	radius: number;
}

export interface LayoutInput {
	/** The element's client size. */
	width: number;
	height: number;
	/** The picture's intrinsic size (0 while unknown). */
	videoWidth: number;
	videoHeight: number;
	objectFit: string;
	overlay: { width: number; height: number; radius: number };
}

/** null when the element has no size yet. */
export function layoutPicture(input: LayoutInput): Geometry | null {
	const { width: w, height: h, overlay } = input;
	if (!(w > 0) || !(h > 0)) return null;
	const known = input.videoWidth > 0 && input.videoHeight > 0;
	const vw = known ? input.videoWidth : overlay.width;
	const vh = known ? input.videoHeight : overlay.height;
	const s = input.objectFit === 'cover' ? Math.max(w / vw, h / vh) : Math.min(w / vw, h / vh);
	const dw = vw * s;
	const dh = vh * s;
	const sx = dw / overlay.width;
	return { x: (w - dw) / 2, y: (h - dh) / 2, sx, sy: dh / overlay.height, radius: Math.max(overlay.radius * sx, 2.5) };
}

export const clampRow = (row: number, n: number) => Math.min(Math.max(row, 0), Math.max(n - 1, 0));
/** The row of a presented frame's media time. */
export const rowFromMediaTime = (mediaTime: number, fps: number, n: number) => clampRow(Math.round(mediaTime * fps), n);
/** The row of the element's position; the addend keeps a time stored a hair below a frame boundary on its frame. */
export const rowFromPosition = (time: number, fps: number, n: number) => clampRow(Math.floor(time * fps + 0.001), n);
/** Rows per second of an overlay; 30 when it names none. */
export const overlayFps = (fps: unknown) => (typeof fps === 'number' && fps > 0 ? fps : 30);

export type Engine = 'desktop-safari' | 'apple-webkit' | 'windows-chromium' | 'other';

/**
 * The engine as far as the display lead cares. The Linux web view (WebKitGTK)
 * reads "AppleWebKit" without "Chrome" but has neither Safari's compositor nor
 * its frame timing, so it counts as "other".
 */
export function engineOf(userAgent: string, maxTouchPoints: number): Engine {
	const ua = userAgent;
	const chromium = /Chrome|Chromium|Edg/.test(ua);
	if (/Windows/.test(ua) && chromium) return 'windows-chromium';
	if (/Linux|X11|CrOS/.test(ua) && !/iPhone|iPad|iPod|Macintosh/.test(ua)) return 'other';
	if (/Macintosh/.test(ua) && /AppleWebKit/.test(ua) && !chromium && maxTouchPoints === 0) return 'desktop-safari';
	if (/iPhone|iPad|iPod/.test(ua) || (/AppleWebKit/.test(ua) && !chromium)) return 'apple-webkit';
	return 'other';
}

export const isAppleWebKit = (engine: Engine) => engine === 'desktop-safari' || engine === 'apple-webkit';

/** The stored lead override, when it is a finite number. */
export function readLeadOverride(storage: Pick<Storage, 'getItem'> | undefined): number | null {
	let text: string | null = null;
	try {
		text = storage?.getItem(LEAD_STORAGE_KEY) ?? null;
	} catch {
		return null;
	}
	if (text === null || text.trim() === '') return null;
	const value = Number(text);
	return Number.isFinite(value) ? value : null;
}

/** The platform's share of the lead, in ms. */
export function platformTerm(engine: Engine, override: number | null, refreshMs: number): number {
	if (override !== null) return override;
	switch (engine) {
		case 'desktop-safari':
			return -10;
		case 'apple-webkit':
			return 25;
		case 'windows-chromium':
			return refreshMs;
		default:
			return 0;
	}
}

/**
 * The layer's model of the media clock: an anchor (media time at a wall
 * time) corrected from the per-frame callbacks and the element's position,
 * the refresh interval and the display latency.
 */
export class MediaClock {
	anchorMedia: number | null = null;
	anchorWall = 0;
	refreshMs = 1000 / 60;
	latencyMs: number | null = null;
	#lastFrameAt: number | null = null;

	constructor(
		readonly engine: Engine,
		readonly override: number | null
	) {}

	/** An animation frame at `now`: its distance to the last one refines the refresh estimate. */
	frame(now: number): void {
		if (this.#lastFrameAt !== null) {
			const d = now - this.#lastFrameAt;
			if (d > 4 && d < 50) this.refreshMs += (d - this.refreshMs) * 0.1;
		}
		this.#lastFrameAt = now;
	}

	/** Forgets the last animation frame (the loop restarts after a pause). */
	restartFrames(): void {
		this.#lastFrameAt = null;
	}

	/** A per-frame callback at `now` that expects its frame on screen at `expected`. */
	displayed(now: number, expected: number | undefined): void {
		if (expected === undefined || isAppleWebKit(this.engine)) return;
		const latency = expected - now;
		if (!(latency >= 0 && latency < 100)) return;
		this.latencyMs = this.latencyMs === null ? latency : this.latencyMs + (latency - this.latencyMs) * 0.2;
	}

	get leadMs(): number {
		return (this.latencyMs ?? this.refreshMs) + platformTerm(this.engine, this.override, this.refreshMs);
	}

	feed(media: number, wall: number, gain: number, rate: number): void {
		if (this.anchorMedia === null) {
			this.anchorMedia = media;
			this.anchorWall = wall;
			return;
		}
		const r = rate || 1;
		const predicted = this.anchorMedia + ((wall - this.anchorWall) / 1000) * r;
		const error = media - predicted;
		this.anchorMedia = Math.abs(error) > 0.2 * Math.max(1, r) ? media : predicted + error * gain;
		this.anchorWall = wall;
	}

	drop(): void {
		this.anchorMedia = null;
	}

	get anchored(): boolean {
		return this.anchorMedia !== null;
	}

	/** The media time at wall time `wall`; null without an anchor. */
	predict(wall: number, rate: number): number | null {
		if (this.anchorMedia === null) return null;
		return this.anchorMedia + ((wall - this.anchorWall) / 1000) * (rate || 1);
	}
}

/**
 * Whether the clock draws `row` after it last drew `last`: a single step back
 * would flicker between two rows and is ignored, a larger jump back is drawn.
 */
export const clockDraws = (row: number, last: number | null) => last === null || (row !== last && row !== last - 1);

/**
 * The body point under the pointer (element-relative CSS pixels) in `row`, or
 * -1: the nearest within radius + tolerance; on equal distances the later one.
 */
export function hitTest(
	prepared: PreparedPoseOverlay,
	row: number,
	geometry: Geometry,
	px: number,
	py: number,
	tolerance: number
): number {
	const { b, pos, n } = prepared;
	if (row < 0 || row >= n) return -1;
	const reach = (geometry.radius + tolerance) ** 2;
	let best = -1;
	let bestDistance = Infinity;
	for (let j = 0; j < b; j++) {
		const x = pos[(row * b + j) * 2];
		if (Number.isNaN(x)) continue;
		const dx = geometry.x + x * geometry.sx - px;
		const dy = geometry.y + pos[(row * b + j) * 2 + 1] * geometry.sy - py;
		const distance = dx * dx + dy * dy;
		if (distance <= reach && distance <= bestDistance) {
			best = j;
			bestDistance = distance;
		}
	}
	return best;
}
