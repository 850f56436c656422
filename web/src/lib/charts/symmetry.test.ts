import { describe, expect, it } from 'vitest';
import { makeGaitResult } from '../../../../tools/gen_gait_result.mjs';
import { assessHeadVertical } from '$lib/insights';
import { angleMeanTables, thresholdBar, verticalCardModel } from './symmetry';
import { chronologicalOrder, isCurrentStep } from './leg-pictures';

describe('threshold bar', () => {
	const c = 10;
	it.each([
		[5, 13.5, 5 / 13.5],
		[15, 16.5, 15 / 16.5]
	])('a difference of %s ends the scale at %s', (difference, scaleMax, marker) => {
		const bar = thresholdBar(difference, [4, 7, c]);
		expect(bar.scaleMax).toBeCloseTo(scaleMax);
		expect(bar.marker).toBeCloseTo(marker * 100);
		expect(bar.segments.map((s) => s.color)).toEqual(['green', 'orange', 'orange', 'red']);
		expect(bar.segments[3].from).toBeCloseTo((c / scaleMax) * 100);
		expect(bar.segments[3].to).toBe(100);
	});

	it('puts 1.5 × c at about 91 % of the track, in the red', () => {
		const bar = thresholdBar(-15, [4, 7, 10]);
		expect(bar.marker).toBeCloseTo(90.9, 1);
		expect(bar.marker).toBeGreaterThan(bar.segments[3].from);
	});
});

describe('vertical card', () => {
	const doc = makeGaitResult();
	it('shows the engine’s head assessment and the thresholds of the walk', () => {
		const model = verticalCardModel(doc, 'head')!;
		const a = assessHeadVertical(doc)!;
		expect(model.metric.left).toBe(a.leftDrop);
		expect(model.metric.difference).toBe(a.difference);
		expect(model.bars[0].bar.scaleMax).toBeCloseTo(Math.max(1.35 * 32.8, 1.1 * a.difference));
		expect(model.prefix).toBe('analysisComponents.headVertical');
	});

	it('has no model without the measurement', () => {
		expect(verticalCardModel({}, 'pelvis')).toBeNull();
		expect(verticalCardModel(null, 'head')).toBeNull();
	});
});

describe('mean fetlock angles', () => {
	const steps = (...values: unknown[]) => values.map((maxAngle) => ({ maxAngle }));
	it.each([
		[162.4, 161.2, 1.2, true],
		[162.4, 161.4, 1.0, false]
	])('front means %s and %s differ by %s: highlighted %s', (l, r, diff, on) => {
		const [front] = angleMeanTables({ frontLegAngles: { leftFrontFoot: steps(l), rightFrontFoot: steps(r) } });
		expect(front.difference).toBe(diff);
		expect(front.highlighted).toBe(on);
		expect(front.marked).toBe(on);
	});

	it('marks a pair named by a server finding, skips values that are not numbers', () => {
		const [, hind] = angleMeanTables({
			rearLegAngles: { leftHindFoot: steps(150, 'x', 152), rightHindFoot: [] },
			anomalies: [{ anomalyType: 'rear_leg_angle_asymmetry' }]
		});
		expect(hind.left).toEqual({ mean: 151, rom: 2, count: 2 });
		expect(hind.right).toBeNull();
		expect(hind.difference).toBeNull();
		expect(hind.marked).toBe(true);
	});
});

describe('leg picture numbering', () => {
	const angles = { rightfront: [30], lefthind: [28, 27], leftfront: [31] };
	const frames = { rightfront: [95], lefthind: [120, 160], leftfront: [95] };
	it('makes the right front step at frame 95 #1 and the left hind at 120 #2, whatever the lists’ order', () => {
		const order = chronologicalOrder(
			{ lefthind: [28], rightfront: [30] },
			{ lefthind: [120], rightfront: [95] },
			{ lefthind: ['h'], rightfront: ['f'] }
		);
		expect(order.get('rightfront:0')).toBe(1);
		expect(order.get('lefthind:0')).toBe(2);
	});

	it('numbers steps by frame across the feet, equal frames in foot order', () => {
		const order = chronologicalOrder(angles, frames, { rightfront: ['a'], leftfront: ['b'], lefthind: ['c', 'd'] });
		expect([...order]).toEqual([
			['rightfront:0', 1],
			['leftfront:0', 2],
			['lefthind:0', 3],
			['lefthind:1', 4]
		]);
	});

	it('gives a step without picture no number, and the later ones close up', () => {
		const order = chronologicalOrder(angles, frames, { rightfront: ['a'], leftfront: [null], lefthind: ['c', 'd'] });
		expect(order.get('leftfront:0')).toBeUndefined();
		expect(order.get('lefthind:0')).toBe(2);
		expect(order.get('lefthind:1')).toBe(3);
	});

	it.each([
		[120, 120, true],
		[120, 121, false],
		[null, null, false],
		[0, 0, true]
	])('step at %s with the video at %s is current: %s', (frame, current, on) => {
		expect(isCurrentStep(frame, current)).toBe(on);
	});
});
