// The check messages: what is wrong with a recording, in the order the user
// should fix it. Several rules end the list, so the first problem shown is
// the one that makes the others meaningless.
import { t, type TranslateFn } from '$lib/i18n';
import { passSpeedRatio } from './passes';
import { fixedDigits } from '$lib/utils/locale-format';
import {
	checkMessage,
	type CheckMessage,
	type CheckMessageParams,
	type ContrastInterval,
	type CheckReport,
	type CheckSeverity,
	type VideoPass
} from './report';

export { passSpeedRatio };

export const messageLimits = {
	multipleHorsesRun: 3,
	riderRun: 5,
	riderShare: 0.35,
	sizeRange: 0.15,
	sizeRatio: 1.35,
	rarelyVisibleShare: 0.5,
	personOverlapRun: 3,
	distanceShare: 0.5,
	clippedShare: 0.25,
	stationaryFrames: 10,
	stationaryHorseShare: 0.8,
	stationaryCxRange: 0.3,
	lungingHeightRatio: 1.65,
	lungingReversals: 2,
	lungingPasses: 3,
	lungingCxRange: 0.2,
	lungingSizeReversals: 2,
	depthCxRange: 0.15,
	depthPasses: 2,
	depthTravel: 0.15,
	depthSizeChange: 0.12,
	depthSizeRatio: 1.3,
	depthYDrift: 0.15,
	completePasses: 2,
	stillS: 2,
	levelYDrift: 0.12,
	differentGaitRatio: 2,
	speedMismatchRatio: 1.5,
	inconsistentSpeedCv: 0.4
} as const;

const L = messageLimits;

/** Whole minutes, a colon and the whole seconds in two digits: 70.2 → "1:10". */
export function formatMinutesSeconds(seconds: number): string {
	const minutes = Math.floor(seconds / 60);
	const rest = Math.floor(seconds - minutes * 60);
	return `${minutes}:${String(rest).padStart(2, '0')}`;
}

function longestInterval(intervals: readonly ContrastInterval[]): CheckMessageParams {
	let best: ContrastInterval | null = null;
	for (const interval of intervals) {
		if (!best || interval.endSeconds - interval.startSeconds > best.endSeconds - best.startSeconds) best = interval;
	}
	return best
		? { start: formatMinutesSeconds(best.startSeconds), end: formatMinutesSeconds(best.endSeconds) }
		: { start: '', end: '' };
}

const percentOf = (share: number) => Math.round(share * 100);

/** The ordered messages of a report whose measures, passes and contrast are complete. */
export function buildCheckWarnings(report: CheckReport): CheckMessage[] {
	const out: CheckMessage[] = [];

	const contrast = report.backgroundContrast;
	for (const issue of contrast?.issues ?? []) {
		const error = issue.severity === 'error';
		const params = longestInterval(error ? contrast!.intervals : contrast!.sideIntervals);
		out.push(checkMessage(error ? 'error' : 'warning', issue.code, params));
	}

	const frames = report.framesSampled || 1;
	const withHorse = report.horseFrameCounts.one + report.horseFrameCounts.multiple;
	const horseShare = withHorse / frames;
	const multipleHorses = report.maxConsecutiveMultiHorseFrames >= L.multipleHorsesRun;
	if (multipleHorses) out.push(checkMessage('error', 'multipleHorses'));

	if (report.maxConsecutiveMountingFrames >= L.riderRun && report.mountingFramesTotal / frames >= L.riderShare) {
		out.push(checkMessage('error', 'mountingHorseUnsupported'));
		return out;
	}

	const sizeVaries = report.horseSize.range >= L.sizeRange && report.horseSize.ratio >= L.sizeRatio;

	if (horseShare < L.rarelyVisibleShare) {
		out.push(checkMessage('warning', 'horseRarelyVisible', { percent: percentOf(horseShare) }));
	}
	if (report.maxConsecutivePersonOverlapFrames >= L.personOverlapRun) {
		out.push(checkMessage('warning', 'personOverlappingHorse'));
	}

	const { tooFar, good, tooClose } = report.distance;
	const classified = tooFar + good + tooClose || 1;
	if (tooFar / classified >= L.distanceShare) {
		out.push(checkMessage('error', 'oftenTooFar', { percent: percentOf(tooFar / classified) }));
	}
	if (tooClose / classified >= L.distanceShare) {
		out.push(checkMessage('error', 'oftenTooClose', { percent: percentOf(tooClose / classified) }));
	}

	if (withHorse > 0) {
		const top = report.clipped.top / withHorse;
		const bottom = report.clipped.bottom / withHorse;
		if (Math.max(top, bottom) > L.clippedShare) {
			out.push(
				top >= bottom
					? checkMessage('warning', 'horseClippedTop', { percent: percentOf(top) })
					: checkMessage('warning', 'horseClippedBottom', { percent: percentOf(bottom) })
			);
		}
	}

	const stationary =
		!multipleHorses &&
		report.framesSampled >= L.stationaryFrames &&
		horseShare >= L.stationaryHorseShare &&
		report.cxRange < L.stationaryCxRange &&
		!sizeVaries;
	if (stationary) out.push(checkMessage('error', 'cameraFollowingOrStationary'));
	if (multipleHorses || stationary) return out;

	const directional = report.passes.filter((p) => p.direction !== 'static');
	const complete = directional.filter((p) => p.enteredFromEdge && p.exitedFromEdge);
	const bothWays = (passes: readonly VideoPass[]) =>
		passes.some((p) => p.direction === 'leftToRight') && passes.some((p) => p.direction === 'rightToLeft');
	const bothDirections = bothWays(directional);
	const sizeSwings = sizeVaries && report.horseSize.reversals >= L.lungingSizeReversals;
	const depthPasses = directional.filter(
		(p) =>
			p.travelFraction >= L.depthTravel &&
			((p.sizeChange >= L.depthSizeChange && p.sizeRatio >= L.depthSizeRatio) || p.yDrift >= L.depthYDrift)
	);
	const heights = directional
		.filter((p) => p.travelFraction >= L.depthTravel && p.medianH !== undefined && p.medianH > 0)
		.map((p) => p.medianH!);

	const heightsDiffer = heights.length >= 2 && Math.max(...heights) / Math.min(...heights) >= L.lungingHeightRatio;
	const sways =
		bothDirections &&
		(report.centroidMotion.xReversals >= L.lungingReversals || directional.length >= L.lungingPasses) &&
		report.cxRange >= L.lungingCxRange &&
		sizeSwings;
	if ((bothDirections && heightsDiffer) || sways) {
		out.push(checkMessage('error', 'lungingUnsupported'));
		return out;
	}

	if ((!bothDirections && sizeVaries) || (report.cxRange >= L.depthCxRange && depthPasses.length >= L.depthPasses)) {
		out.push(checkMessage('error', 'depthMovementUnsupported'));
		return out;
	}

	if (complete.length > L.completePasses) {
		out.push(checkMessage('error', 'tooManyPasses', { count: complete.length }));
		return out;
	}

	if (report.startedInside) out.push(checkMessage('error', 'trimStartsInside'));
	if (report.endedInside) out.push(checkMessage('error', 'trimEndsInside'));
	if (report.startedInside || report.endedInside) return out;

	const notEntered = directional.some((p) => !p.enteredFromEdge);
	const notExited = directional.some((p) => !p.exitedFromEdge);
	if (notEntered) out.push(checkMessage('error', 'passDidntEnterFromEdge'));
	if (notExited) out.push(checkMessage('error', 'passDidntExitFromEdge'));
	if (notEntered || notExited) return out;

	if (directional.some((p) => p.stillS >= L.stillS)) {
		out.push(checkMessage('error', 'horseStoppedDuringPass'));
		return out;
	}

	if (complete.length === 0) out.push(checkMessage('error', 'noDirectionalPass'));
	else if (complete.length === 1) out.push(checkMessage('error', 'singlePass'));
	else if (!bothWays(complete)) out.push(checkMessage('error', 'passesSameDirection'));
	else {
		out.push(checkMessage('info', 'bothDirectionsDetected'));
		const drift = Math.max(...complete.map((p) => p.yDrift));
		if (drift > L.levelYDrift) out.push(checkMessage('error', 'cameraNotLevel', { percent: percentOf(drift) }));
		const ratio = passSpeedRatio(complete);
		if (ratio !== null) {
			if (ratio >= L.differentGaitRatio) out.push(checkMessage('error', 'passesDifferentGait'));
			else if (ratio > L.speedMismatchRatio) {
				out.push(checkMessage('warning', 'passesSpeedMismatch', { ratio: fixedDigits(ratio, 1) }));
			}
		}
		if (complete.some((p) => p.speedCv > L.inconsistentSpeedCv)) out.push(checkMessage('warning', 'inconsistentSpeed'));
	}
	return out;
}

const OTHER_SEVERITY: Record<CheckSeverity, CheckSeverity> = { error: 'warning', warning: 'error', info: 'error' };

/**
 * The text shown for a message: its own severity's text, else the other
 * severity's (several codes keep their text there), else the generic one.
 */
export function checkMessageText(message: CheckMessage, translate: TranslateFn = t): string {
	const params = { ...(message.params ?? {}) };
	const own = `videoEditor.validation.${message.severity}.${message.code}`;
	const text = translate(own, params);
	if (text !== own) return text;
	const other = `videoEditor.validation.${OTHER_SEVERITY[message.severity]}.${message.code}`;
	const fallback = translate(other, params);
	if (fallback !== other) return fallback;
	return translate('videoEditor.validation.errorBody', {});
}

const EDGE_CODES = new Set(['passDidntEnterFromEdge', 'passDidntExitFromEdge']);

/**
 * The messages as the editor shows and keeps them: pass-edge errors of a horse
 * that mostly moves in depth are shown as the depth-movement error.
 */
export function displayedCheckMessages(report: Pick<CheckReport, 'warnings' | 'passes'>): CheckMessage[] {
	const messages = report.warnings;
	const hasDepth = messages.some((m) => m.code === 'depthMovementUnsupported');
	const hasEdge = messages.some((m) => EDGE_CODES.has(m.code));
	const driftingPasses = report.passes.filter(
		(p) => p.direction !== 'static' && p.travelFraction >= L.depthTravel && p.yDrift >= L.depthYDrift
	);
	if (hasDepth || !hasEdge || driftingPasses.length < 2) return [...messages];
	const out: CheckMessage[] = [];
	let replaced = false;
	for (const message of messages) {
		if (!EDGE_CODES.has(message.code)) out.push(message);
		else if (!replaced) {
			out.push(checkMessage('error', 'depthMovementUnsupported'));
			replaced = true;
		}
	}
	return out;
}

/** The editor's result class: failed on an error or a failed quality check, heads-up on a warning. */
export type CheckResultClass = 'failed' | 'headsUp' | 'passed';

export function checkResultClass(
	messages: readonly CheckMessage[],
	quality?: { allPassed: boolean } | null
): CheckResultClass {
	if ((quality && !quality.allPassed) || messages.some((m) => m.severity === 'error')) return 'failed';
	if (messages.some((m) => m.severity === 'warning')) return 'headsUp';
	return 'passed';
}
