// Pass detection: the horse's centre track becomes a list of crossings (or
// standing pieces) with the measures the messages and the clip choice judge.
import { fillGaps, measureLimits, type Series } from './measures';
import type { PassDirection, VideoPass } from './report';

export const passLimits = {
	edgeLow: 0.1,
	edgeHigh: 0.9,
	edgeMargin: 0.03,
	usableTop: 0.02,
	usableBottom: 0.98,
	leastValues: 3,
	stillBand: 0.04,
	stillGapIntervals: 1.5,
	minPassFrames: 3,
	minPassTravel: 0.2
} as const;

/** The single-horse series of the frame walk (null where a frame has no or several horse boxes). */
export interface CentreTrack {
	cx: readonly (number | null)[];
	cy: readonly (number | null)[];
	h: readonly (number | null)[];
	w: readonly (number | null)[];
}

export interface PassDetection {
	passes: VideoPass[];
	startedInside: boolean;
	endedInside: boolean;
}

/** One sample of a standstill search: time in seconds, position in frame widths. */
export interface StillSample {
	t: number;
	x: number;
}

function median(values: number[]): number | undefined {
	if (values.length === 0) return undefined;
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/**
 * Longest span, in seconds, during which the positions stay within the
 * standstill band; a time step above `gapLimit` starts a new window.
 */
export function longestStillSeconds(samples: readonly StillSample[], gapLimit: number): number {
	let start = 0;
	let best = 0;
	for (let i = 0; i < samples.length; i++) {
		if (i > 0 && samples[i]!.t - samples[i - 1]!.t > gapLimit) start = i;
		for (;;) {
			let lo = Infinity;
			let hi = -Infinity;
			for (let k = start; k <= i; k++) {
				lo = Math.min(lo, samples[k]!.x);
				hi = Math.max(hi, samples[k]!.x);
			}
			if (hi - lo < passLimits.stillBand) break;
			start++;
		}
		best = Math.max(best, samples[i]!.t - samples[start]!.t);
	}
	return best;
}

/** Median box height of frames s..e, central frames (x from 0.1 to 0.9) when there are at least 3. */
export function medianPassHeight(x: Series, hh: Series, s: number, e: number): number | undefined {
	const all: number[] = [];
	const central: number[] = [];
	for (let k = s; k <= e; k++) {
		const xv = x[k];
		const hv = hh[k];
		if (xv === null || hv === null || xv === undefined || hv === undefined) continue;
		all.push(hv);
		if (xv >= passLimits.edgeLow && xv <= passLimits.edgeHigh) central.push(hv);
	}
	return median(central.length >= passLimits.leastValues ? central : all);
}

/**
 * Splits the run s..e (inclusive) at its deepest turning frame, recursively;
 * the turning frame belongs to both parts.
 */
export function splitAtTurns(
	x: Series,
	s: number,
	e: number,
	minPassFrames: number = passLimits.minPassFrames,
	minPassTravel: number = passLimits.minPassTravel
): [number, number][] {
	if (e - s + 1 < 2 * minPassFrames) return [[s, e]];
	const at = (k: number) => x[k] as number;
	let lo = s;
	let hi = s;
	for (let k = s; k <= e; k++) {
		if (at(k) < at(lo)) lo = k;
		if (at(k) > at(hi)) hi = k;
	}
	const sides = (k: number) => k - s >= minPassFrames - 1 && e - k >= minPassFrames - 1;
	let turn = -1;
	let depth = 0;
	if (sides(lo) && at(s) - at(lo) >= minPassTravel && at(e) - at(lo) >= minPassTravel) {
		turn = lo;
		depth = at(s) - at(lo) + (at(e) - at(lo));
	}
	if (sides(hi) && at(hi) - at(s) >= minPassTravel && at(hi) - at(e) >= minPassTravel) {
		if (at(hi) - at(s) + (at(hi) - at(e)) > depth) turn = hi;
	}
	// A turn on the run's own end would split off nothing and never stop.
	if (turn <= s || turn >= e) return [[s, e]];
	return [
		...splitAtTurns(x, s, turn, minPassFrames, minPassTravel),
		...splitAtTurns(x, turn, e, minPassFrames, minPassTravel)
	];
}

/** A and B (B later) as one pass. */
export function combinePasses(a: VideoPass, b: VideoPass): VideoPass {
	const la = Math.max(1, a.endMs - a.startMs);
	const lb = Math.max(1, b.endMs - b.startMs);
	const combined: VideoPass = {
		direction: a.direction,
		startMs: a.startMs,
		endMs: b.endMs,
		travelFraction: Math.min(1, a.travelFraction + b.travelFraction),
		enteredFromEdge: a.enteredFromEdge,
		exitedFromEdge: b.exitedFromEdge,
		speed: (a.speed * la + b.speed * lb) / (la + lb),
		speedCv: Math.max(a.speedCv, b.speedCv),
		yDrift: Math.max(a.yDrift, b.yDrift),
		sizeChange: Math.max(a.sizeChange, b.sizeChange),
		sizeRatio: Math.max(a.sizeRatio, b.sizeRatio),
		stillS: Math.max(a.stillS, b.stillS)
	};
	if (a.medianH !== undefined && b.medianH !== undefined) {
		combined.medianH = (a.medianH * la + b.medianH * lb) / (la + lb);
	} else if (a.medianH !== undefined || b.medianH !== undefined) {
		combined.medianH = a.medianH ?? b.medianH;
	}
	return combined;
}

/**
 * Joins a pass that stops short of the edge with the next one of the same
 * direction that does not start at the edge (the horse was hidden in
 * between); static pieces between them vanish into the join.
 */
export function mergeInterruptedPasses(pieces: readonly VideoPass[]): VideoPass[] {
	const out: VideoPass[] = [];
	let i = 0;
	while (i < pieces.length) {
		let current = pieces[i]!;
		let position = i + 1;
		while (current.direction !== 'static' && !current.exitedFromEdge) {
			let j = position;
			let still = current.stillS;
			while (j < pieces.length && pieces[j]!.direction === 'static') still = Math.max(still, pieces[j++]!.stillS);
			const next = pieces[j];
			if (!next || next.direction !== current.direction || next.enteredFromEdge) break;
			current = { ...combinePasses(current, next), stillS: Math.max(still, next.stillS) };
			position = j + 1;
		}
		out.push(current);
		i = position;
	}
	return out;
}

/** Largest speed over the smallest among the passes faster than 0; null with fewer than two. */
export function passSpeedRatio(passes: readonly VideoPass[]): number | null {
	const speeds = passes.map((p) => p.speed).filter((s) => s > 0);
	if (speeds.length < 2) return null;
	return Math.max(...speeds) / Math.min(...speeds);
}

export function detectPasses(
	track: CentreTrack,
	sampleDtMs: number,
	minPassFrames: number = passLimits.minPassFrames,
	minPassTravel: number = passLimits.minPassTravel
): PassDetection {
	const x = fillGaps(track.cx, measureLimits.largestGap, true);
	const y = fillGaps(track.cy);
	const hh = fillGaps(track.h);
	const ww = track.w.length === track.cx.length ? fillGaps(track.w) : null;
	const n = x.length;

	const atEdge = (k: number): boolean => {
		const xv = x[k];
		if (xv === null || xv === undefined) return false;
		if (xv < passLimits.edgeLow || xv > passLimits.edgeHigh) return true;
		const wv = ww?.[k];
		if (wv === null || wv === undefined) return false;
		return xv - wv / 2 < passLimits.edgeMargin || xv + wv / 2 > 1 - passLimits.edgeMargin;
	};
	const inside = (k: number) => x[k] !== null && !atEdge(k);

	const measure = (s: number, e: number): VideoPass => {
		const xs = x[s] as number;
		const xe = x[e] as number;
		const net = xe - xs;
		const travel = Math.abs(net);
		const direction: PassDirection = travel < minPassTravel ? 'static' : net > 0 ? 'leftToRight' : 'rightToLeft';
		const seconds = ((e - s) * sampleDtMs) / 1000;

		const steps: number[] = [];
		const central: number[] = [];
		for (let k = s + 1; k <= e; k++) {
			const step = Math.abs((x[k] as number) - (x[k - 1] as number));
			steps.push(step);
			if (!atEdge(k) && !atEdge(k - 1)) central.push(step);
		}
		const taken = central.length >= passLimits.leastValues ? central : steps;
		let speedCv = 0;
		if (taken.length > 0) {
			const mean = taken.reduce((sum, v) => sum + v, 0) / taken.length;
			const variance = taken.reduce((sum, v) => sum + (v - mean) ** 2, 0) / taken.length;
			speedCv = mean === 0 ? 0 : Math.sqrt(variance) / mean;
		}

		const usableY: number[] = [];
		const usableH: number[] = [];
		for (let k = s; k <= e; k++) {
			const yv = y[k];
			const hv = hh[k];
			if (x[k] === null || yv === null || hv === null || yv === undefined || hv === undefined) continue;
			if (yv - hv / 2 < passLimits.usableTop || yv + hv / 2 > passLimits.usableBottom || atEdge(k)) continue;
			usableY.push(yv);
			usableH.push(hv);
		}
		let yDrift = 0;
		let sizeChange = 0;
		let sizeRatio = 0;
		if (usableY.length >= passLimits.leastValues) {
			yDrift = Math.abs(usableY[usableY.length - 1]! - usableY[0]!);
			const smallest = Math.min(...usableH);
			const largest = Math.max(...usableH);
			sizeChange = largest - smallest;
			sizeRatio = smallest === 0 ? 0 : largest / smallest;
		}

		const samples: StillSample[] = [];
		for (let k = s; k <= e; k++) samples.push({ t: (k * sampleDtMs) / 1000, x: x[k] as number });
		const stillS = longestStillSeconds(samples, (passLimits.stillGapIntervals * sampleDtMs) / 1000);

		const pass: VideoPass = {
			direction,
			startMs: Math.round(s * sampleDtMs),
			endMs: Math.round(e * sampleDtMs),
			travelFraction: travel,
			enteredFromEdge: atEdge(s),
			exitedFromEdge: atEdge(e),
			speed: seconds > 0 ? travel / seconds : 0,
			speedCv,
			yDrift,
			sizeChange,
			sizeRatio,
			stillS
		};
		const medianH = medianPassHeight(x, hh, s, e);
		if (medianH !== undefined) pass.medianH = medianH;
		return pass;
	};

	const runs: [number, number][] = [];
	for (let k = 0; k < n;) {
		if (x[k] === null) {
			k++;
			continue;
		}
		const s = k;
		while (k < n && x[k] !== null) k++;
		if (k - s >= minPassFrames) runs.push([s, k - 1]);
	}

	const measured: VideoPass[] = [];
	for (const [s, e] of runs) {
		for (const [ps, pe] of splitAtTurns(x, s, e, minPassFrames, minPassTravel)) {
			if (pe - ps + 1 >= minPassFrames) measured.push(measure(ps, pe));
		}
	}

	return {
		passes: mergeInterruptedPasses(measured),
		startedInside: n > 0 && inside(0),
		endedInside: n > 0 && inside(n - 1)
	};
}
