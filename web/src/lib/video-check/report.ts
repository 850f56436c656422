// The records the check rules share: the host's result document as the page
// reads it, and the page's own report of one check with its passes and
// coded messages. Plain values, no behaviour.
/** One detection box: centre and size as fractions of the frame, x to the right, y downward. */
export interface Detection {
	cx: number;
	cy: number;
	w: number;
	h: number;
	score?: number;
}

/** Colour samples in and around the single horse's box (host version "appearance-grid-v2"). */
export interface AppearanceGrid {
	version: string;
	cols: number;
	rows: number;
	/** [left, top, right, bottom] in box widths / heights from the box's left / top edge. */
	extent: number[];
	/** `rows` × `cols` cells row by row from the top left: null or [r, g, b]. */
	cells: (number[] | null)[];
}

/** Three small gray frames a thirtieth of a second apart at one sampled frame. */
export interface MotionProbe {
	width: number;
	height: number;
	timesMs: number[];
	/** Base64 of the three frames one after another, `width` × `height` bytes each. */
	frames: string;
}

/** One sampled frame of the result document. */
export interface FrameDetections {
	frameIndex: number;
	timeMs: number;
	inferenceMs: number;
	/** Highest score first. */
	horses: Detection[];
	/** Highest score first. */
	persons: Detection[];
	appearance: AppearanceGrid | null;
	motion: MotionProbe | null;
}

/** The answer of `validate_video_frames`. */
export interface FrameValidationResult {
	durationMs: number;
	videoWidth: number;
	videoHeight: number;
	/** In time order; may be empty. */
	frames: FrameDetections[];
}

/** One message of the check's progress channel; `total` is never 0. */
export interface InferenceProgress {
	current: number;
	total: number;
}

export type PassDirection = 'leftToRight' | 'rightToLeft' | 'static';

/** One crossing or standing piece of the horse's track. */
export interface VideoPass {
	direction: PassDirection;
	/** Frame index times the sample interval, whole milliseconds. */
	startMs: number;
	endMs: number;
	/** Size of the net change of the smoothed centre x, frame widths (at most 1 after a merge). */
	travelFraction: number;
	enteredFromEdge: boolean;
	exitedFromEdge: boolean;
	/** Frame widths per second. */
	speed: number;
	/** Coefficient of variation of the frame-to-frame steps. */
	speedCv: number;
	/** Change of the centre y over the usable frames, frame heights. */
	yDrift: number;
	/** Largest minus smallest usable box height. */
	sizeChange: number;
	/** Largest over smallest usable box height; 0 when unknown. */
	sizeRatio: number;
	/** Longest standstill inside the pass, seconds. */
	stillS: number;
	/** Median box height over the pass. */
	medianH?: number;
}

export type CheckSeverity = 'error' | 'warning' | 'info';

export type CheckCode =
	| 'backgroundLowContrast'
	| 'videoTooDark'
	| 'multipleHorses'
	| 'mountingHorseUnsupported'
	| 'horseRarelyVisible'
	| 'personOverlappingHorse'
	| 'oftenTooFar'
	| 'oftenTooClose'
	| 'horseClippedTop'
	| 'horseClippedBottom'
	| 'cameraFollowingOrStationary'
	| 'lungingUnsupported'
	| 'depthMovementUnsupported'
	| 'tooManyPasses'
	| 'trimStartsInside'
	| 'trimEndsInside'
	| 'passDidntEnterFromEdge'
	| 'passDidntExitFromEdge'
	| 'horseStoppedDuringPass'
	| 'noDirectionalPass'
	| 'singlePass'
	| 'passesSameDirection'
	| 'bothDirectionsDetected'
	| 'cameraNotLevel'
	| 'passesDifferentGait'
	| 'passesSpeedMismatch'
	| 'inconsistentSpeed'
	| 'cameraMoved'
	| 'cameraShaky'
	| 'noCompletePasses';

export interface CheckMessageParams {
	/** Whole number. */
	percent?: number;
	/** Whole number. */
	count?: number;
	/** One decimal, such as "1.7". */
	ratio?: string;
	/** "m:ss", or "" when there is no interval. */
	start?: string;
	end?: string;
}

/** One coded message; `params` is absent (not empty) for codes without parameters. */
export interface CheckMessage {
	severity: CheckSeverity;
	code: CheckCode;
	params?: CheckMessageParams;
}

/** A stretch of the clip, in seconds. */
export interface ContrastInterval {
	startSeconds: number;
	endSeconds: number;
}

export interface ContrastIssue {
	code: 'backgroundLowContrast' | 'videoTooDark';
	severity: 'error' | 'warning';
	causeEstablished: boolean;
}

/** The background-contrast rule's summary of the clip. */
export interface ContrastSummary {
	version: string;
	assessableFrames: number;
	unknownFrames: number;
	lowContrastFrames: number;
	lowContrastFraction: number;
	sideMatchFrames: number;
	lightness: number | null;
	lightFrames: number;
	intervals: ContrastInterval[];
	sideIntervals: ContrastInterval[];
	issues: ContrastIssue[];
}

/** The camera-shake rule's summary of the clip. */
export interface CameraShake {
	/** Median shake, frame widths per second squared. */
	median: number;
	p75: number;
	/** Number of shake values (at least 4). */
	probes: number;
	/** Second largest shift against the reference probe, frame widths. */
	drift: number;
	/** Probes whose mean background speed exceeds the fast limit. */
	fastProbes: number;
}

/** The page's report of one check. */
export interface CheckReport {
	framesSampled: number;
	durationMs: number;
	inferenceMsTotal: number;
	horseFrameCounts: { none: number; one: number; multiple: number };
	maxSimultaneousHorses: number;
	distance: { tooFar: number; good: number; tooClose: number; unknown: number };
	clipped: { top: number; bottom: number };
	horseSize: { min: number; max: number; range: number; ratio: number; reversals: number };
	centroidMotion: { xReversals: number };
	passes: VideoPass[];
	startedInside: boolean;
	endedInside: boolean;
	maxConsecutiveMultiHorseFrames: number;
	maxConsecutivePersonOverlapFrames: number;
	maxConsecutiveMountingFrames: number;
	mountingFramesTotal: number;
	framesWithPerson: number;
	cxRange: number;
	cyRange: number;
	sampleDtMs: number;
	warnings: CheckMessage[];
	backgroundContrast?: ContrastSummary;
	cameraShake?: CameraShake;
}

/** A report with every field at its start value. */
export function createCheckReport(): CheckReport {
	return {
		framesSampled: 0,
		durationMs: 0,
		inferenceMsTotal: 0,
		horseFrameCounts: { none: 0, one: 0, multiple: 0 },
		maxSimultaneousHorses: 0,
		distance: { tooFar: 0, good: 0, tooClose: 0, unknown: 0 },
		clipped: { top: 0, bottom: 0 },
		horseSize: { min: 0, max: 0, range: 0, ratio: 0, reversals: 0 },
		centroidMotion: { xReversals: 0 },
		passes: [],
		startedInside: false,
		endedInside: false,
		maxConsecutiveMultiHorseFrames: 0,
		maxConsecutivePersonOverlapFrames: 0,
		maxConsecutiveMountingFrames: 0,
		mountingFramesTotal: 0,
		framesWithPerson: 0,
		cxRange: 0,
		cyRange: 0,
		sampleDtMs: 0,
		warnings: []
	};
}

/** A message; `params` only when given. */
export function checkMessage(severity: CheckSeverity, code: CheckCode, params?: CheckMessageParams): CheckMessage {
	return params === undefined ? { severity, code } : { severity, code, params };
}
