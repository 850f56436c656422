// Counts and measures of a check report that come from the horse and person
// boxes of the sampled frames, and the two series operations that pass
// detection shares (`fillGaps`, `countReversals`).
import type { CheckReport, Detection } from './report';

export const measureLimits = {
	tooFar: 0.05,
	tooClose: 0.75,
	clippedTop: 0.01,
	clippedBottom: 0.99,
	personOverlap: 0.15,
	rider: 0.1,
	personSeenAsHorse: 0.4,
	neighbourWindow: 2,
	largestGap: 3,
	reversalThreshold: 0.08,
	gapEdgeLow: 0.2,
	gapEdgeHigh: 0.8,
	trendWindow: 5,
	trendMinimum: 0.02
} as const;

export type Series = (number | null)[];

/** What the frame walk keeps, one entry per frame in frame order. */
export interface TrackSeries {
	/** Of the single horse box; null unless the frame holds exactly one. */
	cx: Series;
	cy: Series;
	h: Series;
	w: Series;
	multiHorse: boolean[];
	personOverlap: boolean[];
	mounting: boolean[];
	horses: Detection[][];
	persons: Detection[][];
}

export function createTrackSeries(): TrackSeries {
	return { cx: [], cy: [], h: [], w: [], multiHorse: [], personOverlap: [], mounting: [], horses: [], persons: [] };
}

/** Intersection over union of two centre-size boxes, 0 to 1. */
export function boxOverlap(a: Detection, b: Detection): number {
	const ix = Math.min(a.cx + a.w / 2, b.cx + b.w / 2) - Math.max(a.cx - a.w / 2, b.cx - b.w / 2);
	const iy = Math.min(a.cy + a.h / 2, b.cy + b.h / 2) - Math.max(a.cy - a.h / 2, b.cy - b.h / 2);
	const intersection = ix > 0 && iy > 0 ? ix * iy : 0;
	const union = a.w * a.h + b.w * b.h - intersection;
	return union > 0 ? intersection / union : 0;
}

/** Sign of the change over a window: 0 with fewer than two known values or a change below 0.02. */
function trend(series: Series, from: number, to: number): number {
	let first: number | null = null;
	let last: number | null = null;
	for (let k = from; k <= to; k++) {
		const value = series[k];
		if (value === null || value === undefined) continue;
		if (first === null) first = value;
		else last = value;
	}
	if (first === null || last === null) return 0;
	const change = last - first;
	return Math.abs(change) < measureLimits.trendMinimum ? 0 : Math.sign(change);
}

/**
 * A copy of `series` with short interior gaps filled linearly. With `edgeAware`,
 * a gap between two values in the same edge zone stays open when the track
 * heads out before it and comes back after it (the horse left and came back).
 */
export function fillGaps(
	series: readonly (number | null)[],
	maxGap: number = measureLimits.largestGap,
	edgeAware = false
): Series {
	const out: Series = series.map((v) => (v === undefined ? null : v));
	const n = out.length;
	let i = 0;
	while (i < n) {
		if (out[i] !== null) {
			i++;
			continue;
		}
		const a = i;
		let e = a;
		while (e < n && out[e] === null) e++;
		i = e;
		const length = e - a;
		if (length > maxGap || a === 0 || e >= n) continue;
		const before = out[a - 1] as number;
		const after = out[e] as number;
		if (edgeAware) {
			const low = before < measureLimits.gapEdgeLow && after < measureLimits.gapEdgeLow;
			const high = before > measureLimits.gapEdgeHigh && after > measureLimits.gapEdgeHigh;
			if (low || high) {
				const w = measureLimits.trendWindow;
				const ahead = trend(out, Math.max(0, a - w), a - 1);
				const behind = trend(out, e, Math.min(n - 1, e + w - 1));
				if (ahead !== 0 && behind !== 0 && ahead !== behind) continue;
			}
		}
		for (let k = a; k < e; k++) out[k] = before + ((k - (a - 1)) / (length + 1)) * (after - before);
	}
	return out;
}

/** Direction changes of a list of values, ignoring moves smaller than `threshold`. */
export function countReversals(values: readonly number[], threshold: number): number {
	if (values.length === 0) return 0;
	let reference = values[0]!;
	let lastDirection = 0;
	let reversals = 0;
	for (let i = 1; i < values.length; i++) {
		const value = values[i]!;
		const change = value - reference;
		if (Math.abs(change) < threshold) continue;
		const direction = Math.sign(change);
		if (lastDirection !== 0 && direction !== lastDirection) reversals++;
		lastDirection = direction;
		reference = value;
	}
	return reversals;
}

/** Largest number of consecutive true values. */
export function longestRun(flags: readonly boolean[]): number {
	let best = 0;
	let run = 0;
	for (const flag of flags) {
		run = flag ? run + 1 : 0;
		if (run > best) best = run;
	}
	return best;
}

function known(series: readonly (number | null)[]): number[] {
	return series.filter((v): v is number => v !== null && v !== undefined);
}

/** Largest minus smallest known value; 0 without values. */
export function seriesRange(series: readonly (number | null)[]): number {
	const values = known(series);
	if (values.length === 0) return 0;
	const spread = Math.max(...values) - Math.min(...values);
	return spread > 0 ? spread : 0;
}

/** Counts one frame into the report and appends it to the series. */
export function countFrame(report: CheckReport, series: TrackSeries, horses: Detection[], persons: Detection[]): void {
	report.framesSampled += 1;
	const count = horses.length;
	if (count === 0) report.horseFrameCounts.none += 1;
	else if (count === 1) report.horseFrameCounts.one += 1;
	else report.horseFrameCounts.multiple += 1;
	if (count > report.maxSimultaneousHorses) report.maxSimultaneousHorses = count;

	const first = horses[0];
	if (!first) {
		report.distance.unknown += 1;
	} else {
		const side = Math.max(first.w, first.h);
		if (side < measureLimits.tooFar) report.distance.tooFar += 1;
		else if (side > measureLimits.tooClose) report.distance.tooClose += 1;
		else report.distance.good += 1;
		if (first.cy - first.h / 2 <= measureLimits.clippedTop) report.clipped.top += 1;
		if (first.cy + first.h / 2 >= measureLimits.clippedBottom) report.clipped.bottom += 1;
	}

	const single = count === 1 ? first! : null;
	series.multiHorse.push(count >= 2);
	series.horses.push(horses);
	series.persons.push(persons);
	series.cx.push(single ? single.cx : null);
	series.cy.push(single ? single.cy : null);
	series.h.push(single ? single.h : null);
	series.w.push(single ? single.w : null);

	let overlap = false;
	let mounting = false;
	if (first && persons.length > 0) {
		for (const person of persons) {
			const iou = boxOverlap(person, first);
			if (iou >= measureLimits.personOverlap) overlap = true;
			const aboveCentre = person.cy < first.cy && person.cy >= first.cy - first.h / 2;
			if (aboveCentre && iou >= measureLimits.rider) mounting = true;
		}
	}
	series.personOverlap.push(overlap);
	series.mounting.push(mounting);

	if (persons.length > 0) report.framesWithPerson += 1;
}

/**
 * The multi-horse flags without frames whose extra horse boxes are all persons
 * seen as horses (a person box close by, two frames either side).
 */
export function personFilteredMultiHorse(series: TrackSeries): boolean[] {
	const n = series.multiHorse.length;
	const window = measureLimits.neighbourWindow;
	return series.multiHorse.map((flagged, i) => {
		if (!flagged) return false;
		const from = Math.max(0, i - window);
		const to = Math.min(n - 1, i + window);
		const extras = (series.horses[i] ?? []).slice(1);
		const allPersons = extras.every((horse) => {
			for (let k = from; k <= to; k++) {
				for (const person of series.persons[k] ?? []) {
					if (boxOverlap(horse, person) >= measureLimits.personSeenAsHorse) return true;
				}
			}
			return false;
		});
		return !allPersons;
	});
}

/** The longest runs and the mounting total. */
export function fillRunLengths(report: CheckReport, series: TrackSeries): void {
	report.maxConsecutiveMultiHorseFrames = longestRun(personFilteredMultiHorse(series));
	report.maxConsecutivePersonOverlapFrames = longestRun(series.personOverlap);
	report.maxConsecutiveMountingFrames = longestRun(series.mounting);
	report.mountingFramesTotal = series.mounting.filter(Boolean).length;
}

/** `cxRange` and `cyRange` of the unfilled centre series. */
export function fillRanges(report: CheckReport, series: TrackSeries): void {
	report.cxRange = seriesRange(series.cx);
	report.cyRange = seriesRange(series.cy);
}

/** Heights of well-framed single-horse frames, null elsewhere. */
function framedHeights(series: TrackSeries): Series {
	return series.cx.map((cx, k) => {
		const cy = series.cy[k];
		const h = series.h[k];
		const w = series.w[k];
		if (cx === null || cy === null || h === null || cy === undefined || h === undefined) return null;
		if (cy - h / 2 < 0.02 || cy + h / 2 > 0.98) return null;
		if (cx < 0.1 || cx > 0.9) return null;
		if (w !== null && w !== undefined && (cx - w / 2 < 0.03 || cx + w / 2 > 0.97)) return null;
		return h;
	});
}

export function measureHorseSize(series: TrackSeries): CheckReport['horseSize'] {
	const values = known(fillGaps(framedHeights(series)));
	if (values.length === 0) return { min: 0, max: 0, range: 0, ratio: 0, reversals: 0 };
	const min = Math.min(...values);
	const max = Math.max(...values);
	return {
		min,
		max,
		range: max - min,
		ratio: min === 0 ? 0 : max / min,
		reversals: countReversals(values, measureLimits.reversalThreshold)
	};
}

export function measureCentroidMotion(series: TrackSeries): CheckReport['centroidMotion'] {
	const values = known(fillGaps(series.cx, measureLimits.largestGap, true));
	return { xReversals: countReversals(values, measureLimits.reversalThreshold) };
}
