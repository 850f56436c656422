// The on-device check as the screens use it: the report record, the rules
// that fill it, the automatic clip and the check call.
export * from './report';
export {
	boxOverlap,
	countReversals,
	fillGaps,
	longestRun,
	measureLimits,
	type Series,
	type TrackSeries
} from './measures';
export {
	combinePasses,
	detectPasses,
	longestStillSeconds,
	medianPassHeight,
	mergeInterruptedPasses,
	passLimits,
	passSpeedRatio,
	splitAtTurns,
	type CentreTrack,
	type PassDetection
} from './passes';
export {
	chooseTwoPassSegment,
	clipLimits,
	coversWholeVideo,
	effectiveLengthMs,
	noClipMessages,
	passStructureCodes,
	recutAfterTooManyPasses,
	type TrimSegment
} from './clip';
export {
	buildCheckWarnings,
	checkMessageText,
	checkResultClass,
	displayedCheckMessages,
	formatMinutesSeconds,
	messageLimits,
	type CheckResultClass
} from './messages';
export type { AppearanceAssessment } from './appearance';
export {
	backgroundMask,
	driftAndSpeeds,
	lucasKanade,
	matchToReference,
	measureCameraShake,
	probeShake,
	probeVelocities,
	shakeLimits,
	trackShift,
	type ProbeWithBoxes
} from './camera-shake';
export { buildCheckReport, type CheckFrameEvent } from './engine';
export {
	MOTION_PROBES,
	runningScans,
	runVideoCheck,
	SCAN_MAX_FRAMES,
	scanWholeVideo,
	validateVideo,
	validationLog,
	WATCHDOG_BUDGET_MS,
	WATCHDOG_ERROR,
	type RunningScan,
	type ValidateVideoOptions
} from './validate';
