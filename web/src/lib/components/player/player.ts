// The analysis video player's rules that need no element: speeds, the
// reported frame, the time read-out, the stored opacity and where the docked
// mini player sits.

export const OPACITY_STORAGE_KEY = 'velmora.videoOpacity';

export const SPEEDS = [
	{ label: '0.25x', speed: 0.25 },
	{ label: '0.5x', speed: 0.5 },
	{ label: '1x', speed: 1 },
	{ label: '1.5x', speed: 1.5 },
	{ label: '2x', speed: 2 }
] as const;

/** The speed after `speed` in the list; after the last, or from outside it, the first. */
export function nextSpeed(speed: number): number {
	const at = SPEEDS.findIndex((entry) => entry.speed === speed);
	return SPEEDS[at < 0 ? 0 : (at + 1) % SPEEDS.length]!.speed;
}

export function speedLabel(speed: number): string {
	return SPEEDS.find((entry) => entry.speed === speed)?.label ?? `${speed}x`;
}

/** The frame shown at `position`, within the video's frames (one while the duration is unknown). */
export function reportedFrame(position: number, duration: number, fps: number): number {
	const total = Number.isFinite(duration) && duration > 0 ? Math.max(1, Math.round(duration * fps)) : 1;
	const frame = Math.floor(position * fps + 0.001);
	return Math.min(Math.max(Number.isFinite(frame) ? frame : 0, 0), total - 1);
}

/** m:ss; "0:00" for a value that is not finite. */
export function formatTime(seconds: number): string {
	if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
	const whole = Math.floor(seconds);
	return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The stored opacity when it is a finite number from 0 to 1, else null. */
export function parseStoredOpacity(text: string | null): number | null {
	if (text === null || text.trim() === '') return null;
	const value = Number(text);
	return Number.isFinite(value) && value >= 0 && value <= 1 ? value : null;
}

export type TrailSetting = 'none' | 'ground' | 'horse';

export function nextTrail(mode: TrailSetting): TrailSetting {
	return mode === 'none' ? 'ground' : mode === 'ground' ? 'horse' : 'none';
}

/** The docked mini player's width, 72 px below the window's top. */
export const DOCKED_WIDTH = 320;

/** The mini player's left edge: clear of the sidebar when the page has one. */
export function dockLeftEdge(root: ParentNode = document): number {
	const inset = root.querySelector('[data-slot="sidebar-inset"]');
	if (inset) return Math.max(16, Math.round(inset.getBoundingClientRect().left + 16));
	const gap = root.querySelector('[data-slot="sidebar-gap"]');
	if (gap) return Math.max(16, Math.round(gap.getBoundingClientRect().right + 16));
	return 16;
}

/** The player has scrolled out of view: the bottom of its place lies less than 64 px below the viewport's top. */
export const outOfView = (placeBottom: number) => placeBottom < 64;
