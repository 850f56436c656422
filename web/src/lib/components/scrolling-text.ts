// Measures of `ScrollingText`: how far its content pans and how long one cycle takes.

/** Pixels per second in each direction. */
export const SCROLL_SPEED_PX_S = 24;
/** Share of the cycle spent moving (the rest is the pauses at both ends). */
export const SCROLL_MOVING_SHARE = 0.7;
export const MIN_SCROLL_SECONDS = 8;

/** How many pixels the content is wider than the box it shows in. */
export function overflowDistance(contentWidth: number, boxInnerWidth: number): number {
	return Math.max(0, Math.ceil(contentWidth) - boxInnerWidth);
}

/** Seconds of one back-and-forth cycle over `distance` pixels. */
export function scrollDurationSeconds(distance: number): number {
	return Math.max(MIN_SCROLL_SECONDS, ((distance / SCROLL_SPEED_PX_S) * 2) / SCROLL_MOVING_SHARE);
}
