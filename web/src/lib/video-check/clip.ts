// The automatic clip: two consecutive passes in opposite directions with a
// margin, and a cut over the empty middle when the horse is away long enough.
import { passSpeedRatio } from './passes';
import { checkMessage, type CheckCode, type CheckMessage, type CheckReport, type VideoPass } from './report';

/** A clip in milliseconds of its video; the cut fields are both present or both absent. */
export interface TrimSegment {
	startMs: number;
	endMs: number;
	cutStartMs?: number;
	cutEndMs?: number;
}

export const clipLimits = {
	leastTravel: 0.35,
	marginMs: 700,
	leastCutGapMs: 2500,
	leastCutMs: 1000,
	shortestMs: 5000,
	longestMs: 45000,
	wholeVideoToleranceMs: 300,
	stoppedStillS: 2,
	stoppedSpeedRatio: 2
} as const;

/** Codes about the structure of the passes, which a proposed clip is meant to fix. */
export const passStructureCodes: readonly CheckCode[] = [
	'trimStartsInside',
	'trimEndsInside',
	'tooManyPasses',
	'passDidntEnterFromEdge',
	'passDidntExitFromEdge',
	'noDirectionalPass',
	'singlePass',
	'passesSameDirection',
	'horseStoppedDuringPass',
	'passesDifferentGait'
];

function cutOf(segment: TrimSegment): [number, number] | null {
	return typeof segment.cutStartMs === 'number' && typeof segment.cutEndMs === 'number'
		? [segment.cutStartMs, segment.cutEndMs]
		: null;
}

export function effectiveLengthMs(segment: TrimSegment): number {
	const cut = cutOf(segment);
	return segment.endMs - segment.startMs - (cut ? cut[1] - cut[0] : 0);
}

export function coversWholeVideo(segment: TrimSegment, durationMs: number): boolean {
	const tolerance = clipLimits.wholeVideoToleranceMs;
	return cutOf(segment) === null && segment.startMs <= tolerance && segment.endMs >= durationMs - tolerance;
}

function segmentOf(start: number, end: number, cut: [number, number] | null): TrimSegment {
	const segment: TrimSegment = { startMs: Math.round(start), endMs: Math.round(end) };
	if (cut) {
		segment.cutStartMs = Math.round(cut[0]);
		segment.cutEndMs = Math.round(cut[1]);
	}
	return segment;
}

function pairScore(a: VideoPass, b: VideoPass): number {
	let score = 0;
	for (const p of [a, b]) {
		score += (p.enteredFromEdge ? 0 : 1) + (p.exitedFromEdge ? 0 : 1);
		score += 1 - p.travelFraction + p.speedCv + 2 * p.yDrift + 2 * p.sizeChange;
	}
	return score;
}

function pairStopped(a: VideoPass, b: VideoPass): boolean {
	if (a.stillS >= clipLimits.stoppedStillS || b.stillS >= clipLimits.stoppedStillS) return true;
	const ratio = passSpeedRatio([a, b]);
	return ratio !== null && ratio >= clipLimits.stoppedSpeedRatio;
}

/** The best clip of two consecutive opposite passes of a scan, or null. */
export function chooseTwoPassSegment(report: Pick<CheckReport, 'passes' | 'durationMs'>): TrimSegment | null {
	const sorted = [...report.passes].sort((a, b) => a.startMs - b.startMs);
	const eligible = (p: VideoPass) => p.direction !== 'static' && p.travelFraction >= clipLimits.leastTravel;
	const { marginMs, shortestMs } = clipLimits;
	let best: { segment: TrimSegment; score: number; stopped: boolean } | null = null;

	for (let i = 0; i < sorted.length; i++) {
		const a = sorted[i]!;
		if (!eligible(a)) continue;
		let j = i + 1;
		while (j < sorted.length && sorted[j]!.direction === 'static') j++;
		const b = sorted[j];
		if (!b || !eligible(b) || b.direction === a.direction) continue;

		const lower = i === 0 ? 0 : sorted[i - 1]!.endMs + 1;
		const upper = j === sorted.length - 1 ? report.durationMs : sorted[j + 1]!.startMs - 1;
		let start = Math.max(lower, a.startMs - marginMs);
		let end = Math.min(upper, b.endMs + marginMs);
		let cut: [number, number] | null = null;
		if (b.startMs - a.endMs >= clipLimits.leastCutGapMs) {
			cut = [a.endMs + marginMs, b.startMs - marginMs];
			if (cut[1] - cut[0] < clipLimits.leastCutMs) cut = null;
		}
		const length = () => end - start - (cut ? cut[1] - cut[0] : 0);

		if (length() < shortestMs) {
			const shortfall = shortestMs - length();
			const before = Math.min(Math.ceil(shortfall / 2), start - lower);
			start -= before;
			end = Math.min(upper, end + (shortfall - before));
			if (length() < shortestMs) start = Math.max(lower, start - (shortestMs - length()));
		}
		if (length() < shortestMs && cut) {
			const half = Math.ceil((shortestMs - length()) / 2);
			cut = [cut[0] + half, cut[1] - half];
			if (cut[1] - cut[0] < clipLimits.leastCutMs) cut = null;
		}
		if (length() < shortestMs || length() > clipLimits.longestMs) continue;

		const score = pairScore(a, b);
		const stopped = pairStopped(a, b);
		const better = best === null || (best.stopped && !stopped) || (best.stopped === stopped && score < best.score);
		if (better) best = { segment: segmentOf(start, end, cut), score, stopped };
	}
	return best ? best.segment : null;
}

/**
 * After the check of a clip still finds too many passes: the clip choice on
 * the clip's own report, mapped back to the source video, or null.
 */
export function recutAfterTooManyPasses(clipReport: CheckReport, used: TrimSegment): TrimSegment | null {
	if (!clipReport.warnings.some((m) => m.code === 'tooManyPasses')) return null;
	const proposed = chooseTwoPassSegment(clipReport);
	if (!proposed || coversWholeVideo(proposed, clipReport.durationMs)) return null;

	const usedCut = cutOf(used);
	const usedCutLength = usedCut ? usedCut[1] - usedCut[0] : 0;
	// Clip time to source time: a start point at the cut's start belongs after the cut, an end point before it.
	const asStart = (c: number) => {
		const t = used.startMs + c;
		return usedCut && t >= usedCut[0] ? t + usedCutLength : t;
	};
	const asEnd = (c: number) => {
		const t = used.startMs + c;
		return usedCut && t > usedCut[0] ? t + usedCutLength : t;
	};

	const start = asStart(proposed.startMs);
	const end = asEnd(proposed.endMs);
	const proposedCut = cutOf(proposed);
	const mappedCut: [number, number] | null = proposedCut ? [asEnd(proposedCut[0]), asStart(proposedCut[1])] : null;
	const spansUsedCut = usedCut !== null && start < usedCut[0] && usedCut[1] < end;

	let cut: [number, number] | null = null;
	if (mappedCut && (!spansUsedCut || (mappedCut[0] <= usedCut![0] && mappedCut[1] >= usedCut![1]))) cut = mappedCut;
	else if (spansUsedCut) cut = usedCut;

	const segment: TrimSegment = { startMs: start, endMs: end };
	if (cut) {
		segment.cutStartMs = cut[0];
		segment.cutEndMs = cut[1];
	}
	const length = effectiveLengthMs(segment);
	return length >= clipLimits.shortestMs && length <= clipLimits.longestMs ? segment : null;
}

/** The messages shown when a scan gives no clip. */
export function noClipMessages(report: Pick<CheckReport, 'warnings'>): CheckMessage[] {
	const rest = report.warnings.filter(
		(m) => !passStructureCodes.includes(m.code) && m.code !== 'bothDirectionsDetected'
	);
	if (!rest.some((m) => m.severity === 'error')) rest.unshift(checkMessage('error', 'noCompletePasses'));
	return rest;
}
