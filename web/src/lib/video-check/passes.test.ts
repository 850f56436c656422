import { describe, expect, it } from 'vitest';
import * as appearance from './appearance';
import { buildCheckReport } from './engine';
import { combinePasses, detectPasses, longestStillSeconds, mergeInterruptedPasses, splitAtTurns } from './passes';
import { horseFrames, pass, resultDocument, track } from './test-documents';

/** Passes of a centre track with boxes of the default size, one sample per `dtMs`. */
function passesOf(xs: (number | null)[], dtMs = 1000, minPassFrames?: number, minPassTravel?: number) {
	const doc = resultDocument(horseFrames(xs), { durationMs: xs.length * dtMs });
	return buildCheckReport(doc, { minPassFrames, minPassTravel }, appearance);
}

describe('splitAtTurns', () => {
	it.each([
		['a run of 5 frames is never split', [0.1, 0.5, 0.9, 0.5, 0.1], [[0, 4]]],
		[
			'out and back splits at the far end',
			[0.1, 0.3, 0.5, 0.7, 0.9, 0.7, 0.5, 0.3, 0.1],
			[
				[0, 4],
				[4, 8]
			]
		],
		// Depth and height are both 0.5: the minimum wins the tie.
		[
			'a valley as deep as the peak is high',
			[0.5, 0.625, 0.75, 0.5, 0.25, 0.375, 0.5],
			[
				[0, 4],
				[4, 6]
			]
		],
		['a turn too close to the run end stays whole', [0.9, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7], [[0, 6]]],
		['a turn with too little travel back stays whole', [0.1, 0.3, 0.5, 0.7, 0.9, 0.85, 0.8, 0.75], [[0, 7]]]
	])('%s', (_name, xs, pieces) => {
		expect(splitAtTurns(xs, 0, xs.length - 1, 3, 0.2)).toEqual(pieces);
	});
});

describe('longestStillSeconds', () => {
	it.each([
		['no sample', [], 1.5, 0],
		['steady motion', [0, 0.1, 0.2, 0.3].map((x, i) => ({ t: i, x })), 1.5, 0],
		['two seconds inside the band', [0.1, 0.5, 0.51, 0.52, 0.53, 0.7].map((x, i) => ({ t: i * 0.5, x })), 0.75, 1.5],
		[
			'a time gap starts a new window',
			[
				{ t: 0, x: 0.5 },
				{ t: 1, x: 0.5 },
				{ t: 3, x: 0.5 },
				{ t: 3.5, x: 0.5 }
			],
			1.5,
			1
		]
	])('%s', (_name, samples, gap, expected) => {
		expect(longestStillSeconds(samples, gap)).toBeCloseTo(expected, 9);
	});
});

describe('detectPasses', () => {
	it('splits 0.15 → 0.85 → 0.2 over 12 samples at the highest sample into two passes sharing it', () => {
		const xs = track([0.15, 0.85, 0.2], 12);
		const r = passesOf(xs);
		expect(r.passes.map((p) => [p.direction, p.startMs, p.endMs])).toEqual([
			['leftToRight', 0, 6000],
			['rightToLeft', 6000, 11000]
		]);
	});

	it('splits 0.1 … 0.9 … 0.1 at frame 4, both passes entering and exiting at the edge', () => {
		const xs = [0.1, 0.3, 0.5, 0.7, 0.9, 0.7, 0.5, 0.3, 0.1].map((x) => (x === 0.1 ? 0.05 : x === 0.9 ? 0.95 : x));
		const r = passesOf(xs, 500);
		expect(r.passes).toHaveLength(2);
		const [a, b] = r.passes;
		expect(a).toMatchObject({
			direction: 'leftToRight',
			startMs: 0,
			endMs: 2000,
			enteredFromEdge: true,
			exitedFromEdge: true
		});
		expect(b).toMatchObject({
			direction: 'rightToLeft',
			startMs: 2000,
			endMs: 4000,
			enteredFromEdge: true,
			exitedFromEdge: true
		});
		expect(a!.travelFraction).toBeCloseTo(0.9);
		expect(a!.speed).toBeCloseTo(0.45);
		expect(r.startedInside).toBe(false);
		expect(r.endedInside).toBe(false);
	});

	it('joins a crossing broken by a gap too long to fill into one pass with the travels added', () => {
		const xs = [0.05, 0.15, 0.25, 0.35, 0.45, null, null, null, null, null, null, 0.55, 0.65, 0.75, 0.85, 0.95];
		const r = passesOf(xs);
		expect(r.passes).toHaveLength(1);
		expect(r.passes[0]).toMatchObject({
			direction: 'leftToRight',
			startMs: 0,
			endMs: 15000,
			enteredFromEdge: true,
			exitedFromEdge: true
		});
		expect(r.passes[0]!.travelFraction).toBeCloseTo(0.8);
	});

	it.each([
		['a net travel of 0.19 is static', [0.3, 0.35, 0.4, 0.45, 0.49], 'static'],
		['a net travel of 0.2 is a pass', [0.3, 0.35, 0.4, 0.45, 0.5], 'leftToRight']
	])('%s', (_name, xs, direction) => {
		expect(passesOf(xs).passes.map((p) => p.direction)).toEqual([direction]);
	});

	it('drops runs shorter than minPassFrames and uses the given limits', () => {
		expect(passesOf([0.05, 0.5, null, null, null, null, 0.3, 0.95]).passes).toEqual([]);
		expect(passesOf([0.05, 0.5, null, null, null, null, 0.5, 0.05], 1000, 2).passes).toHaveLength(2);
		expect(passesOf([0.4, 0.45, 0.5], 1000, 3, 0.05).passes.map((p) => p.direction)).toEqual(['leftToRight']);
	});

	it('does not bridge a horse that leaves at the right and comes back from the right', () => {
		const xs = [0.6, 0.7, 0.8, 0.88, 0.95, null, null, 0.95, 0.88, 0.8, 0.7, 0.6];
		const r = passesOf(xs);
		expect(r.passes.map((p) => p.direction)).toEqual(['leftToRight', 'rightToLeft']);
	});

	it('fills a short gap in mid-frame', () => {
		const r = passesOf([0.05, 0.2, 0.35, null, null, 0.8, 0.95]);
		expect(r.passes).toHaveLength(1);
		expect(r.passes[0]!.startMs).toBe(0);
		expect(r.passes[0]!.endMs).toBe(6000);
	});

	it('times passes by frame index and sample interval, not by the frames’ own times', () => {
		const doc = resultDocument(horseFrames([0.05, 0.3, 0.6, 0.95]), { durationMs: 1000 });
		doc.frames.forEach((f) => (f.timeMs += 777));
		const r = buildCheckReport(doc, {}, appearance);
		expect(r.passes[0]).toMatchObject({ startMs: 0, endMs: 750 });
	});

	it('measures a 2 s standstill at the centre during a crossing', () => {
		const xs = [...track([0.05, 0.5], 6), 0.5, 0.51, 0.5, 0.52, 0.51, 0.5, ...track([0.55, 0.95], 5)];
		const r = passesOf(xs, 400);
		expect(r.passes).toHaveLength(1);
		expect(r.passes[0]!.stillS).toBeCloseTo(2.4, 5);
	});

	it('gives no passes and neither inside flag without a frame of exactly one horse', () => {
		const r = passesOf([null, null, null]);
		expect(r.passes).toEqual([]);
		expect(r.startedInside).toBe(false);
		expect(r.endedInside).toBe(false);
	});

	it.each([
		['starts and ends inside', [0.4, 0.5, 0.6, 0.7], true, true],
		['starts at the edge, ends inside', [0.05, 0.3, 0.6, 0.7], false, true],
		['a box just inside the margins is inside', [0.12, 0.3, 0.6, 0.88], true, true]
	])('%s', (_name, xs, started, ended) => {
		const r = passesOf(xs);
		expect(r.startedInside).toBe(started);
		expect(r.endedInside).toBe(ended);
	});

	it('measures drift, size and median height over the usable frames', () => {
		const frames = horseFrames(track([0.05, 0.95], 10)).map((f, i) => ({
			horses: [{ ...f.horses![0]!, cy: 0.4 + i * 0.02, h: 0.2 + i * 0.01 }]
		}));
		const r = buildCheckReport(resultDocument(frames), {}, appearance);
		const [p] = r.passes;
		// Frames 1 to 8 are away from the edges.
		expect(p!.yDrift).toBeCloseTo(0.14);
		expect(p!.sizeChange).toBeCloseTo(0.07);
		expect(p!.sizeRatio).toBeCloseTo(0.28 / 0.21);
		expect(p!.medianH).toBeCloseTo(0.245);
		expect(p!.speedCv).toBeCloseTo(0, 9);
	});

	it('takes the width series only when it is as long as the centre series', () => {
		const track4 = { cx: [0.12, 0.4, 0.6, 0.88], cy: [0.5, 0.5, 0.5, 0.5], h: [0.3, 0.3, 0.3, 0.3] };
		expect(detectPasses({ ...track4, w: [0.2, 0.2, 0.2, 0.2] }, 1000).startedInside).toBe(false);
		expect(detectPasses({ ...track4, w: [] }, 1000).startedInside).toBe(true);
	});
});

describe('mergeInterruptedPasses', () => {
	const a = pass('leftToRight', 0, 2000, {
		exitedFromEdge: false,
		travelFraction: 0.4,
		speed: 0.2,
		stillS: 0.5,
		medianH: 0.2
	});
	const still = pass('static', 2100, 3000, { travelFraction: 0.05, stillS: 1.8 });
	const b = pass('leftToRight', 3100, 7100, {
		enteredFromEdge: false,
		travelFraction: 0.7,
		speed: 0.5,
		stillS: 0.2,
		medianH: undefined
	});

	it('joins over static pieces, keeps the largest standstill and weights speed by length', () => {
		const [joined, ...rest] = mergeInterruptedPasses([a, still, b]);
		expect(rest).toEqual([]);
		expect(joined).toMatchObject({
			direction: 'leftToRight',
			startMs: 0,
			endMs: 7100,
			enteredFromEdge: true,
			exitedFromEdge: true
		});
		expect(joined!.travelFraction).toBe(1);
		expect(joined!.stillS).toBe(1.8);
		expect(joined!.speed).toBeCloseTo((0.2 * 2000 + 0.5 * 4000) / 6000);
		expect(joined!.medianH).toBe(0.2);
	});

	it.each([
		['the next piece goes the other way', pass('rightToLeft', 3100, 7100, { enteredFromEdge: false })],
		['the next piece enters at the edge', pass('leftToRight', 3100, 7100)]
	])('keeps pieces apart when %s, static pieces included', (_name, next) => {
		expect(mergeInterruptedPasses([a, still, next])).toEqual([a, still, next]);
	});

	it('averages known median heights weighted by length', () => {
		const joined = combinePasses({ ...a, medianH: 0.2 }, { ...b, medianH: 0.5 });
		expect(joined.medianH).toBeCloseTo((0.2 * 2000 + 0.5 * 4000) / 6000);
	});
});
