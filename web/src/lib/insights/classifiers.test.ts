import { describe, expect, it } from 'vitest';
import {
	anomalySymmetryIndex,
	assessHeadWither,
	classifySeverity,
	croupImpactSeverity,
	croupPushOffSeverity,
	flagOutlierPoints,
	headImpactSeverity,
	headPushOffSeverity,
	headWitherAngles,
	headWitherSeverity,
	isAnglePlausible,
	jointAngle,
	legAngleSeverity,
	orientedJointAngle,
	passFrameMapper,
	stanceFramesFromFoot
} from './classifiers';

describe('severity by threshold', () => {
	// Each classifier at its lower and upper bound and one step either side.
	it.each([
		{ name: 'head impact, walk', fn: (v: number) => headImpactSeverity(v, 'walk'), a: 19.7, c: 32.8 },
		{ name: 'head impact, trot', fn: (v: number) => headImpactSeverity(v, 'Trot'), a: 28.2, c: 47 },
		{ name: 'head push-off, walk', fn: (v: number) => headPushOffSeverity(v, undefined), a: 25.5, c: 42.5 },
		{ name: 'head push-off, trot', fn: (v: number) => headPushOffSeverity(v, 'trot'), a: 24.9, c: 41.5 },
		{ name: 'croup impact, canter', fn: (v: number) => croupImpactSeverity(v, 'canter'), a: 6.8, c: 11.3 },
		{ name: 'croup impact, trot', fn: (v: number) => croupImpactSeverity(v, 'trot'), a: 6, c: 9.9 },
		{ name: 'croup push-off, unknown', fn: (v: number) => croupPushOffSeverity(v, 'unknown'), a: 13.9, c: 23.2 },
		{ name: 'croup push-off, trot', fn: (v: number) => croupPushOffSeverity(v, 'trot'), a: 14.9, c: 24.9 },
		{ name: 'head-wither', fn: headWitherSeverity, a: 12, c: 35 },
		{ name: 'leg angle', fn: legAngleSeverity, a: 3, c: 7 }
	])('$name', ({ fn, a, c }) => {
		expect([fn(a - 0.01), fn(a), fn(a + 0.01), fn(c - 0.01), fn(c), fn(c + 0.01), fn(-c)]).toEqual([
			'none',
			'moderate',
			'moderate',
			'moderate',
			'severe',
			'severe',
			'severe'
		]);
	});

	it('gives none for what is not a finite number', () => {
		for (const v of [undefined, null, NaN, Infinity, '30']) expect(classifySeverity(v, [1, 2, 3])).toBe('none');
		expect(classifySeverity(-30, [19.7, 26.2, 32.8])).toBe('moderate');
	});

	it('reads a symmetry index only as a share of the vertical range', () => {
		expect(anomalySymmetryIndex({ metric: 'pctOfVerticalRange', symmetryIndex: ' -14.26 ' })).toBe(14.26);
		expect(anomalySymmetryIndex({ metric: 'pctOfVerticalRange', symmetryIndex: ' ' })).toBeNull();
		expect(anomalySymmetryIndex({ symmetryIndex: 5 })).toBeNull();
	});
});

describe('frames of the passes laid end to end', () => {
	it('maps each pass after the frames of those before it, and nothing outside', () => {
		const map = passFrameMapper([
			{ startFrame: 10, endFrame: 19 },
			{ startFrame: 100, endFrame: 104 }
		]);
		expect([map(9), map(10), map(19), map(100), map(104), map(105)]).toEqual([null, 0, 9, 10, 14, null]);
		expect(passFrameMapper([])(42)).toBe(42);
	});
});

describe('head-wither angle', () => {
	it('is computed from head and withers, skipping unlikely and empty points', () => {
		const head = [
			{ x: 10, y: 20 },
			{ x: 0, y: 0 },
			{ x: 10, y: 20 },
			{ x: 10, y: 10 }
		];
		const wither = [
			{ x: 0, y: 10 },
			{ x: 0, y: 10 },
			{ x: 0, y: 10 },
			{ x: 10, y: 10 }
		];
		const angles = headWitherAngles({ head, wither }, { head: [1, 1, 0.2] }, undefined, []);
		expect(angles).toEqual([{ frame: 0, angle: 45 }]);
	});

	it('has no stride range and no severity with too few points', () => {
		const a = assessHeadWither({
			chartData: { 0: { headWitherAngles: [{ frame: 0, angle: 1 }] } },
			passes: [{ startFrame: 0, endFrame: 9 }]
		});
		expect(a).toMatchObject({ strideRange: null, rangePct: null, severity: 'none' });
	});

	it('gives no higher side for equal stance means', () => {
		const points = Array.from({ length: 40 }, (_, frame) => ({ frame, angle: 10 }));
		const a = assessHeadWither({
			chartData: { 0: { headWitherAngles: points } },
			passes: [{ startFrame: 0, endFrame: 39 }],
			stanceSwingPhases: {
				leftFront: [{ start: 0, end: 9, type: 'stance' }],
				rightFront: [{ start: 20, end: 29, type: 'stance' }]
			}
		});
		expect(a).toMatchObject({ leftStanceMean: 10, rightStanceMean: 10, asymmetry: 0, higherSide: null });
	});

	it('finds the lowest stretches of a foot as its stance', () => {
		const foot = Array.from({ length: 80 }, (_, i) => ({ x: 0, y: i % 40 < 20 ? 0 : 30 }));
		const stance = stanceFramesFromFoot(foot);
		expect(stance.has(5)).toBe(true);
		expect(stance.has(30)).toBe(false);
		expect(stanceFramesFromFoot(foot.slice(0, 9)).size).toBe(0);
	});
});

describe('joint geometry', () => {
	it('measures an angle only with arms of 10 px or more', () => {
		expect(jointAngle({ x: 10, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 10 })).toBeCloseTo(90);
		expect(jointAngle({ x: 9, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 10 })).toBeNull();
		expect(orientedJointAngle({ x: 10, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 10 }, true)).toBeCloseTo(90);
		expect(orientedJointAngle({ x: 10, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 10 }, false)).toBeCloseTo(270);
	});

	it('flags a point far from its neighbours and keeps the rest', () => {
		const points = Array.from({ length: 20 }, (_, i) => ({ x: i, y: 0 }));
		points[10] = { x: 10, y: 200 };
		const usable = flagOutlierPoints({ knee: points }, ['knee', 'hock']);
		expect(usable.knee.filter((u) => !u)).toHaveLength(1);
		expect(usable.knee[10]).toBe(false);
		expect(usable.hock).toEqual([]);
	});

	it.each([
		['carpus', 89.9, false],
		['carpus', 90, true],
		['leftHindFetlock', 270, true],
		['leftHindFetlock', 270.1, false],
		['somethingElse', 999, true]
	])('%s at %s° is plausible: %s', (key, angle, plausible) => {
		expect(isAnglePlausible(key as string, angle as number)).toBe(plausible);
	});
});
