// The editor's rules as plain functions: the frame-rate snap, the handle
// limits of the timeline, the on-screen time, the quality judgement of a clip
// and the preparation bar. The component only applies them.
import type { CheckMessage, CheckReport } from '$lib/video-check';
import { fixedDigits } from '$lib/utils/locale-format';

export const LARGEST_FILE_BYTES = 524_288_000;
export const RATE_SAMPLES = 12;
export const SNAP_RATES = [24, 25, 30, 48, 50, 60, 90, 120] as const;
export const DEFAULT_FPS = 30;
/** Shortest trimmed selection a drag leaves. */
export const MIN_DRAG_SELECTION_S = 1;
/** Least distance between a trim handle and a cut handle, and between the cut handles. */
export const HANDLE_GAP_S = 0.5;
/** Shortest selection that can be confirmed. */
export const MIN_CONFIRM_S = 2;
export const CLIP_MIN_S = 5;
export const CLIP_MAX_S = 45;
export const MIN_SHORT_SIDE = 720;
/** Share of the preparation bar that the whole-video scan fills. */
export const SCAN_SHARE = 60;
export const BAR_FULL_WAIT_MS = 600;

/** The nearest usual rate to 1 / interval; on a tie the lower one. */
export function snapFrameRate(intervalS: number): number {
	if (!(intervalS > 0) || !Number.isFinite(intervalS)) return DEFAULT_FPS;
	const measured = 1 / intervalS;
	let best: number = SNAP_RATES[0];
	for (const rate of SNAP_RATES) if (Math.abs(rate - measured) < Math.abs(best - measured)) best = rate;
	return best;
}

const median = (sorted: readonly number[]): number => sorted[Math.floor(sorted.length / 2)] ?? 0;

/**
 * The rate from consecutive frame times: the median of the sorted intervals
 * (index 5 of 11). On a busy machine the element skips frames, so an interval
 * can span two or three frames; each is first divided by the frames it spans
 * (its multiple of the shortest plausible interval), else a 30 fps clip with
 * more than half its frames skipped would read as 15 and snap to 24.
 */
export function rateFromMediaTimes(times: readonly number[]): number {
	const intervals: number[] = [];
	for (let i = 1; i < times.length; i++) intervals.push(times[i] - times[i - 1]);
	intervals.sort((a, b) => a - b);
	const middle = median(intervals);
	// A stray short interval (a timestamp glitch) is no frame: at most three frames skipped in a row.
	const unit = intervals.find((d) => d > 0 && d >= middle / 4);
	if (!unit) return snapFrameRate(middle);
	const perFrame = intervals.map((d) => (d > 0 ? d / Math.max(1, Math.round(d / unit)) : d)).sort((a, b) => a - b);
	return snapFrameRate(median(perFrame));
}

/** A sidecar ".fps" text: a positive decimal integer, else nothing. */
export function parseSidecarRate(text: string): number | null {
	const trimmed = text.trim();
	if (!/^\d+$/.test(trimmed)) return null;
	const n = Number(trimmed);
	return n > 0 ? n : null;
}

/** The sidecar beside a ".mp4" file (any case), else nothing. */
export function sidecarPath(path: string): string | null {
	return /\.mp4$/i.test(path) ? path.slice(0, -4) + '.fps' : null;
}

/** m:ss.d, tenths truncated (65.38 → "1:05.3"). */
export function formatClipTime(seconds: number): string {
	const tenths = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10 + 1e-6);
	const minutes = Math.floor(tenths / 600);
	const secs = Math.floor((tenths % 600) / 10);
	return `${minutes}:${String(secs).padStart(2, '0')}.${tenths % 10}`;
}

export interface Selection {
	trimStart: number;
	trimEnd: number;
	cutOn: boolean;
	cutStart: number;
	cutEnd: number;
}

/** Seconds that stay in the clip. */
export function selectedLength(s: Selection): number {
	const cut = s.cutOn && s.cutEnd > s.cutStart ? s.cutEnd - s.cutStart : 0;
	return s.trimEnd - s.trimStart - cut;
}

export type Grip = 'trimStart' | 'trimEnd' | 'cutStart' | 'cutEnd' | 'playhead';

export function clamp01(value: number): number {
	return Math.min(1, Math.max(0, value));
}

/** Where a drag of `grip` to `position` seconds puts it, inside its limits. */
export function dragGrip(grip: Grip, position: number, s: Selection, duration: number): number {
	switch (grip) {
		case 'trimStart': {
			const upper = s.cutOn
				? Math.min(s.trimEnd - MIN_DRAG_SELECTION_S, s.cutStart - HANDLE_GAP_S)
				: s.trimEnd - MIN_DRAG_SELECTION_S;
			return Math.max(0, Math.min(position, upper));
		}
		case 'trimEnd': {
			const lower = s.cutOn
				? Math.max(s.trimStart + MIN_DRAG_SELECTION_S, s.cutEnd + HANDLE_GAP_S)
				: s.trimStart + MIN_DRAG_SELECTION_S;
			return Math.max(lower, Math.min(position, duration));
		}
		case 'cutStart':
			return Math.max(s.trimStart + HANDLE_GAP_S, Math.min(position, s.cutEnd - HANDLE_GAP_S));
		case 'cutEnd':
			return Math.max(s.cutStart + HANDLE_GAP_S, Math.min(position, s.trimEnd - HANDLE_GAP_S));
		case 'playhead':
			return Math.max(s.trimStart, Math.min(position, s.trimEnd));
	}
}

/** The cut that "Cut Middle Section" puts in: the middle third of the selection. */
export function initialCut(s: Pick<Selection, 'trimStart' | 'trimEnd'>): { cutStart: number; cutEnd: number } {
	const third = (s.trimEnd - s.trimStart) / 3;
	return { cutStart: s.trimStart + third, cutEnd: s.trimStart + 2 * third };
}

export interface VideoQualityCheck {
	duration: number;
	width: number;
	height: number;
	durationOk: boolean;
	resolutionOk: boolean;
	allPassed: boolean;
}

export function judgeQuality(duration: number, width: number, height: number): VideoQualityCheck {
	const durationOk = duration >= CLIP_MIN_S && duration <= CLIP_MAX_S;
	const shorter = Math.min(width, height);
	// The horse is filmed from the side in landscape (the recording guide and its quiz): a portrait picture does not pass.
	const resolutionOk = shorter === 0 || (shorter >= MIN_SHORT_SIDE && width >= height);
	return { duration, width, height, durationOk, resolutionOk, allPassed: durationOk && resolutionOk };
}

/** The bar target for a scan percentage, for an editor that joined the scan at `joinedAt`. */
export function scanBarTarget(percent: number, joinedAt: number): number {
	if (joinedAt >= 100) return SCAN_SHARE;
	return ((percent - joinedAt) / (100 - joinedAt)) * SCAN_SHARE;
}

/** The bar target for a percentage of the clip's own check. */
export function clipCheckBarTarget(percent: number): number {
	return SCAN_SHARE + ((100 - SCAN_SHARE) / 100) * percent;
}

/** A new target never lowers the old one. */
export function raiseTarget(current: number, proposed: number): number {
	return Math.max(current, Math.min(100, Math.round(proposed)));
}

/** One display frame of the bar: toward the target, never past it. */
export function stepToward(shown: number, target: number): number {
	if (shown >= target) return shown;
	return Math.min(target, shown + Math.max(1, Math.ceil(0.15 * (target - shown))));
}

/** "severity:code" of each message, joined by ", ". */
export function messageCodes(messages: readonly CheckMessage[]): string {
	return messages.map((m) => `${m.severity}:${m.code}`).join(', ');
}

/** The camera shake as the telemetry writes it, or nothing without a measurement. */
export function shakeText(report: Pick<CheckReport, 'cameraShake'> | null | undefined): string | undefined {
	const s = report?.cameraShake;
	if (!s) return undefined;
	return `${fixedDigits(s.median, 1)} / ${fixedDigits(s.p75, 1)} (${s.probes}), drift ${fixedDigits(s.drift * 100, 1)}%, fast ${s.fastProbes}`;
}

export const oneDecimal = (n: number): number => Math.round(n * 10) / 10;
