// Generators of host result documents and passes for the check's tests:
// "a horse moving 0.15 → 0.85 → 0.2 over 12 samples", gaps, a second horse,
// a rider. Small and readable instead of recorded documents.
import type {
	AppearanceGrid,
	Detection,
	FrameDetections,
	FrameValidationResult,
	MotionProbe,
	PassDirection,
	VideoPass
} from './report';

export interface TestFrame {
	horses?: Detection[];
	persons?: Detection[];
	appearance?: AppearanceGrid | null;
	motion?: MotionProbe | null;
	inferenceMs?: number;
}

export interface DocumentOptions {
	durationMs?: number;
	videoWidth?: number;
	videoHeight?: number;
}

/** A result document; samples are evenly spaced over the duration (one per second unless given). */
export function resultDocument(frames: TestFrame[], options: DocumentOptions = {}): FrameValidationResult {
	const durationMs = options.durationMs ?? frames.length * 1000;
	const interval = frames.length > 0 ? durationMs / frames.length : 0;
	return {
		durationMs,
		videoWidth: options.videoWidth ?? 1920,
		videoHeight: options.videoHeight ?? 1080,
		frames: frames.map((frame, i): FrameDetections => ({
			frameIndex: i,
			timeMs: Math.round(i * interval),
			inferenceMs: frame.inferenceMs ?? 10,
			horses: frame.horses ?? [],
			persons: frame.persons ?? [],
			appearance: frame.appearance ?? null,
			motion: frame.motion ?? null
		}))
	};
}

export const HORSE: Omit<Detection, 'cx'> = { cy: 0.55, w: 0.1, h: 0.3, score: 0.9 };

export function horseBox(cx: number, box: Partial<Detection> = {}): Detection {
	return { ...HORSE, cx, ...box };
}

/** `samples` positions along straight lines through the waypoints, evenly spaced. */
export function track(waypoints: number[], samples: number): number[] {
	const out: number[] = [];
	const legs = waypoints.length - 1;
	for (let i = 0; i < samples; i++) {
		const at = (i / (samples - 1)) * legs;
		const leg = Math.min(legs - 1, Math.floor(at));
		const f = at - leg;
		out.push(waypoints[leg]! + (waypoints[leg + 1]! - waypoints[leg]!) * f);
	}
	return out;
}

/** One frame per position: a single horse there, none for null. */
export function horseFrames(xs: readonly (number | null)[], box: Partial<Detection> = {}): TestFrame[] {
	return xs.map((cx) => (cx === null ? {} : { horses: [horseBox(cx, box)] }));
}

/** Adds a second horse box to frames from..to (inclusive). */
export function withSecondHorse(frames: TestFrame[], from: number, to: number, box: Detection): TestFrame[] {
	return frames.map((f, i) => (i >= from && i <= to ? { ...f, horses: [...(f.horses ?? []), box] } : f));
}

/** A person sitting on the first horse (centre in the upper half of its box) in frames from..to. */
export function withRider(frames: TestFrame[], from: number, to: number): TestFrame[] {
	return frames.map((f, i) => {
		const horse = f.horses?.[0];
		if (i < from || i > to || !horse) return f;
		const rider: Detection = {
			cx: horse.cx,
			cy: horse.cy - horse.h * 0.3,
			w: horse.w * 0.5,
			h: horse.h * 0.7,
			score: 0.8
		};
		return { ...f, persons: [...(f.persons ?? []), rider] };
	});
}

/** A pass record with plain defaults: crossing edge to edge at a steady speed. */
export function pass(
	direction: PassDirection,
	startMs: number,
	endMs: number,
	fields: Partial<VideoPass> = {}
): VideoPass {
	return {
		direction,
		startMs,
		endMs,
		travelFraction: 0.8,
		enteredFromEdge: true,
		exitedFromEdge: true,
		speed: 0.3,
		speedCv: 0.1,
		yDrift: 0,
		sizeChange: 0,
		sizeRatio: 1,
		stillS: 0,
		medianH: 0.3,
		...fields
	};
}
