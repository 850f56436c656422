import { describe, expect, it } from 'vitest';
import * as appearance from './appearance';
import { buildCheckReport } from './engine';
import { boxOverlap, countReversals, fillGaps } from './measures';
import { createCheckReport } from './report';
import { horseBox, horseFrames, resultDocument, withRider, withSecondHorse, type TestFrame } from './test-documents';

const report = (frames: TestFrame[], durationMs?: number) =>
	buildCheckReport(resultDocument(frames, { durationMs }), {}, appearance);

describe('the report record', () => {
	it('starts with every count 0, empty lists, both inside flags false and no contrast or shake', () => {
		const fresh = createCheckReport();
		const counts = Object.values(fresh).flatMap((v) =>
			typeof v === 'number' ? [v] : typeof v === 'object' && !Array.isArray(v) ? Object.values(v) : []
		);
		expect(counts).toHaveLength(27);
		expect(counts.every((v) => v === 0)).toBe(true);
		expect(fresh.passes).toEqual([]);
		expect(fresh.warnings).toEqual([]);
		expect(fresh.startedInside).toBe(false);
		expect(fresh.endedInside).toBe(false);
		expect('backgroundContrast' in fresh).toBe(false);
		expect('cameraShake' in fresh).toBe(false);
	});

	it('gives messages without parameters no params at all', () => {
		const r = report([]);
		const rarely = r.warnings.find((m) => m.code === 'horseRarelyVisible');
		const noPass = r.warnings.find((m) => m.code === 'noDirectionalPass');
		expect(rarely).toEqual({ severity: 'warning', code: 'horseRarelyVisible', params: { percent: 0 } });
		expect(noPass).toEqual({ severity: 'error', code: 'noDirectionalPass' });
		expect('params' in noPass!).toBe(false);
	});

	it.each([
		['1,000 ms with 2 frames', horseFrames([0.3, 0.4]), 1000, 500],
		['no frames', [], 4200, 4200]
	])('takes the sample interval from the duration and the frame count: %s', (_name, frames, duration, dt) => {
		const r = report(frames, duration);
		expect(r.sampleDtMs).toBe(dt);
		expect(r.durationMs).toBe(duration);
		expect(r.framesSampled).toBe(frames.length);
	});

	it('sums inference time and calls onFrame once per frame with the single horse centre', () => {
		const frames = withSecondHorse(horseFrames([0.3, 0.4, null]), 1, 1, horseBox(0.7));
		const events: unknown[] = [];
		const doc = resultDocument(
			frames.map((f, i) => ({ ...f, inferenceMs: 5 + i })),
			{ durationMs: 3000, videoWidth: 640, videoHeight: 360 }
		);
		const r = buildCheckReport(doc, { onFrame: (e) => events.push(e) }, appearance);
		expect(r.inferenceMsTotal).toBe(5 + 6 + 7);
		expect(events).toEqual([
			expect.objectContaining({
				frameIndex: 0,
				totalFrames: 3,
				timeMs: 0,
				inferenceMs: 5,
				centroidX: 0.3,
				centroidY: 0.55
			}),
			expect.objectContaining({ frameIndex: 1, centroidX: null, centroidY: null, detections: doc.frames[1]!.horses }),
			expect.objectContaining({ frameIndex: 2, timeMs: 2000, videoWidth: 640, videoHeight: 360, detections: [] })
		]);
	});
});

describe('boxOverlap', () => {
	it.each([
		['the same box', { cx: 0.5, cy: 0.5, w: 0.2, h: 0.2 }, { cx: 0.5, cy: 0.5, w: 0.2, h: 0.2 }, 1],
		['half of one box', { cx: 0.5, cy: 0.5, w: 0.2, h: 0.2 }, { cx: 0.6, cy: 0.5, w: 0.2, h: 0.2 }, 1 / 3],
		['boxes that only touch', { cx: 0.25, cy: 0.5, w: 0.5, h: 0.5 }, { cx: 0.75, cy: 0.5, w: 0.5, h: 0.5 }, 0],
		['apart', { cx: 0.1, cy: 0.1, w: 0.1, h: 0.1 }, { cx: 0.9, cy: 0.9, w: 0.1, h: 0.1 }, 0],
		['boxes without area', { cx: 0.5, cy: 0.5, w: 0, h: 0 }, { cx: 0.5, cy: 0.5, w: 0, h: 0 }, 0]
	])('%s', (_name, a, b, expected) => {
		expect(boxOverlap(a, b)).toBeCloseTo(expected, 12);
	});
});

describe('fillGaps and countReversals', () => {
	it.each([
		['a gap of three is filled linearly', [0.5, null, null, null, 0.9], false, [0.5, 0.6, 0.7, 0.8, 0.9]],
		['a gap of four stays', [0.5, null, null, null, null, 0.9], false, [0.5, null, null, null, null, 0.9]],
		['leading and trailing gaps stay', [null, 0.5, 0.6, null], false, [null, 0.5, 0.6, null]],
		[
			'edge-aware: out and back on the same side stays open',
			[0.3, 0.2, 0.12, 0.05, null, null, 0.06, 0.1, 0.15],
			true,
			[0.3, 0.2, 0.12, 0.05, null, null, 0.06, 0.1, 0.15]
		],
		[
			'plain: the same gap is filled',
			[0.3, 0.2, 0.12, 0.05, null, null, 0.06, 0.1, 0.15],
			false,
			[0.3, 0.2, 0.12, 0.05, 0.05 + 0.01 / 3, 0.05 + 0.02 / 3, 0.06, 0.1, 0.15]
		],
		['edge-aware: a gap in mid-frame is filled', [0.4, 0.5, null, null, 0.8], true, [0.4, 0.5, 0.6, 0.7, 0.8]]
	])('%s', (_name, series, edgeAware, expected) => {
		const filled = fillGaps(series, 3, edgeAware);
		expect(filled).toHaveLength(expected.length);
		filled.forEach((v, i) => (expected[i] === null ? expect(v).toBeNull() : expect(v).toBeCloseTo(expected[i]!, 12)));
	});

	it.each([
		[[0, 0.1, 0.05, 0.2, 0.1, 0.0], 1],
		[[], 0],
		[[0.5, 0.55, 0.52, 0.57], 0],
		[[0.1, 0.5, 0.1, 0.5, 0.1], 3]
	])('countReversals of %j with 0.08 is %i', (values, expected) => {
		expect(countReversals(values, 0.08)).toBe(expected);
	});
});

describe('per-frame counting', () => {
	it('counts a frame with two horses as multiple, takes distance and clipping from the first box, and leaves the centre series null', () => {
		const r = report([{ horses: [horseBox(0.5, { cy: 0.1, h: 0.2, w: 0.8 }), horseBox(0.2)] }]);
		expect(r.horseFrameCounts).toEqual({ none: 0, one: 0, multiple: 1 });
		expect(r.maxSimultaneousHorses).toBe(2);
		expect(r.distance.tooClose).toBe(1);
		expect(r.clipped).toEqual({ top: 1, bottom: 0 });
		expect(r.cxRange).toBe(0);
		expect(r.passes).toEqual([]);
	});

	it.each([
		['a larger side of exactly 0.05 is good', { w: 0.05, h: 0.04 }, 'good', { top: 0, bottom: 0 }],
		['a larger side of exactly 0.75 is good', { w: 0.75, h: 0.3 }, 'good', { top: 0, bottom: 0 }],
		['below 0.05 is too far', { w: 0.049, h: 0.04 }, 'tooFar', { top: 0, bottom: 0 }],
		['above 0.75 is too close', { w: 0.3, h: 0.76, cy: 0.5 }, 'tooClose', { top: 0, bottom: 0 }],
		['a top edge of exactly 0.01 is clipped at the top', { cy: 0.02, h: 0.02, w: 0.3 }, 'good', { top: 1, bottom: 0 }],
		['a bottom edge of exactly 0.99 is clipped at the bottom', { cy: 0.865, h: 0.25 }, 'good', { top: 0, bottom: 1 }],
		['one box can touch both', { cy: 0.5, h: 0.99 }, 'tooClose', { top: 1, bottom: 1 }]
	])('%s', (_name, box, distance, clipped) => {
		const r = report([{ horses: [horseBox(0.5, box)] }]);
		expect(r.distance[distance as 'good']).toBe(1);
		expect(r.clipped).toEqual(clipped);
	});

	it('counts a frame without a horse as unknown distance and frames with persons', () => {
		const r = report([{ persons: [horseBox(0.5)] }, {}]);
		expect(r.distance.unknown).toBe(2);
		expect(r.framesWithPerson).toBe(1);
		expect(r.maxConsecutivePersonOverlapFrames).toBe(0);
	});

	it.each([
		['centre in the upper half of the horse box', 0.45, true],
		['centre exactly at the horse centre height', 0.55, false],
		['centre above the horse top edge', 0.39, false],
		['centre exactly on the top edge', 0.4, true]
	])('a person with %s is a rider: %s', (_name, personCy, rider) => {
		const horse = horseBox(0.5);
		const person = { cx: 0.5, cy: personCy, w: 0.06, h: 0.2 };
		const r = report(Array.from({ length: 4 }, () => ({ horses: [horse], persons: [person] })));
		expect(r.maxConsecutiveMountingFrames).toBe(rider ? 4 : 0);
		expect(r.mountingFramesTotal).toBe(rider ? 4 : 0);
	});

	it('counts runs of person overlap and of riding', () => {
		const frames = withRider(horseFrames([0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]), 1, 3);
		const r = report(frames);
		expect(r.maxConsecutiveMountingFrames).toBe(3);
		expect(r.maxConsecutivePersonOverlapFrames).toBe(3);
		expect(r.framesWithPerson).toBe(3);
	});
});

describe('multiple horses and persons seen as horses', () => {
	const ghost = { cx: 0.8, cy: 0.5, w: 0.1, h: 0.3 };
	const base = () => withSecondHorse(horseFrames(Array(10).fill(0.4)), 2, 5, ghost);
	const withPersonAt = (frames: TestFrame[], at: number) =>
		frames.map((f, i) => (i === at ? { ...f, persons: [{ ...ghost, cx: 0.81 }] } : f));

	it.each([
		['no person anywhere', (f: TestFrame[]) => f, 4],
		// Frames 2 to 5 are flagged; a person in frame 7 discounts frames 5 (two before it) only.
		['a person two frames after the last flagged frame', (f: TestFrame[]) => withPersonAt(f, 7), 3],
		['a person three frames after it', (f: TestFrame[]) => withPersonAt(f, 8), 4],
		['a person in the middle of the run', (f: TestFrame[]) => withPersonAt(f, 4), 0]
	])('%s', (_name, edit, run) => {
		const r = report(edit(base()));
		expect(r.maxConsecutiveMultiHorseFrames).toBe(run);
		expect(r.horseFrameCounts.multiple).toBe(4);
		expect(r.maxSimultaneousHorses).toBe(2);
	});
});

describe('size and centre measures', () => {
	it('gives all zeros without a usable height, and range 0 with ratio 1 for one', () => {
		expect(report(horseFrames([0.05, 0.95])).horseSize).toEqual({ min: 0, max: 0, range: 0, ratio: 0, reversals: 0 });
		expect(report(horseFrames([0.05, 0.5, 0.95])).horseSize).toEqual({
			min: 0.3,
			max: 0.3,
			range: 0,
			ratio: 1,
			reversals: 0
		});
	});

	it('leaves clipped boxes out of the size statistics and counts size reversals', () => {
		const frames: TestFrame[] = [0.2, 0.3, 0.45, 0.3, 0.2, 0.3].map((h) => ({
			horses: [horseBox(0.5, { h, cy: 0.5 })]
		}));
		frames.push({ horses: [horseBox(0.5, { cy: 0.1, h: 0.2 })] });
		const r = report(frames);
		expect(r.horseSize.min).toBeCloseTo(0.2);
		expect(r.horseSize.max).toBeCloseTo(0.45);
		expect(r.horseSize.range).toBeCloseTo(0.25);
		expect(r.horseSize.ratio).toBeCloseTo(2.25);
		expect(r.horseSize.reversals).toBe(2);
		expect(r.clipped.top).toBe(1);
	});

	it('measures the spread of the unfilled centre and its reversals', () => {
		const r = report(horseFrames([0.2, 0.5, null, 0.8, 0.4, 0.3]));
		expect(r.cxRange).toBeCloseTo(0.6);
		expect(r.cyRange).toBe(0);
		expect(r.centroidMotion.xReversals).toBe(1);
	});
});
