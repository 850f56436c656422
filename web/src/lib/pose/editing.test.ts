import { describe, expect, it } from 'vitest';
import { makePoseOverlay } from '../../../../tools/gen_pose_overlay.mjs';
import { sourceFramesOf } from '$lib/components/points/points-editor';
import {
	PoseEditingState,
	headWitherReading,
	interpolatePoint,
	leadShare,
	passAtFrame,
	passSeries,
	pointHeight,
	swapLowerLegs,
	untangleFeet,
	UNDO_LIMIT,
	type EditorPass
} from './editing';

const LEGS = ['hip', 'stifle', 'hock', 'hindfetlock', 'hindfoot', 'knee', 'frontfetlock', 'frontfoot'];
const BODY = ['head', 'wither', 'croup', ...LEGS.flatMap((b) => [`left${b}`, `right${b}`])];
const at = (name: string) => BODY.indexOf(name);

/** `n` rows; every point at (10 × index, 5 × index) unless `set` says otherwise. */
function rows(n: number, set: (row: number[], r: number) => void = () => {}): number[][] {
	return Array.from({ length: n }, (_, r) => {
		const row = BODY.flatMap((_, j) => [10 * j + r, 5 * j]);
		set(row, r);
		return row;
	});
}

const put = (row: number[], name: string, x: number, y: number) => {
	row[2 * at(name)] = x;
	row[2 * at(name) + 1] = y;
};
const xy = (points: number[][], r: number, name: string) => [points[r]![2 * at(name)], points[r]![2 * at(name) + 1]];
const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

/**
 * Feet that alternate cleanly: separation 80 sin(2πr/40), zero exactly at the
 * crossings; 130 rows end mid-stride, where the feet are far apart.
 */
const walking = (foot: 'hindfoot' | 'frontfoot', n = 130) =>
	rows(n, (row, r) => {
		const swing = Math.round(40 * Math.sin((2 * Math.PI * r) / 40) * 1000) / 1000;
		put(row, `left${foot}`, 300 + swing, 400);
		put(row, `right${foot}`, 300 - swing, 400);
	});

function editor(
	points: number[][],
	passes: EditorPass[] = [{ startFrame: 0, endFrame: points.length - 1, direction: 'left_to_right' }]
) {
	return new PoseEditingState({
		points,
		bodyparts: BODY,
		passes,
		sourceFrames: points.map((_, r) => r),
		width: 1000,
		translate: (key) => `t:${key}`,
		pointLabel: (name) => `label:${name}`
	});
}

describe('swapLowerLegs', () => {
	it.each([['hind'], ['front']] as const)(
		'swaps the %s lower legs, leaves the upper ones and restores on a second swap',
		(leg) => {
			const points = rows(3);
			const before = structuredClone(points);
			swapLowerLegs(points, BODY, leg, [1]);
			const lower = leg === 'hind' ? ['hock', 'hindfetlock', 'hindfoot'] : ['knee', 'frontfetlock', 'frontfoot'];
			for (const base of lower) {
				expect(xy(points, 1, `left${base}`)).toEqual(xy(before, 1, `right${base}`));
				expect(xy(points, 1, `right${base}`)).toEqual(xy(before, 1, `left${base}`));
			}
			for (const name of ['lefthip', 'righthip', 'leftstifle', 'rightstifle', 'head'])
				expect(xy(points, 1, name)).toEqual(xy(before, 1, name));
			expect(points[0]).toEqual(before[0]);
			swapLowerLegs(points, BODY, leg, [1]);
			expect(points).toEqual(before);
		}
	);

	it('also swaps a point that is missing on one side', () => {
		const points = rows(1, (row) => put(row, 'lefthindfoot', -1, -1));
		const right = xy(points, 0, 'righthindfoot');
		swapLowerLegs(points, BODY, 'hind', [0]);
		expect(xy(points, 0, 'lefthindfoot')).toEqual(right);
		expect(xy(points, 0, 'righthindfoot')).toEqual([-1, -1]);
	});
});

describe('interpolatePoint', () => {
	const p = at('head');
	const ends = (a: number, b: number, missing = false) =>
		rows(20, (row, r) => {
			if (r === a) put(row, 'head', 100, 50);
			if (r === b) put(row, 'head', missing ? -1 : 140, 90);
		});

	it('writes whole pixels on the line strictly between the ends', () => {
		const points = ends(10, 14);
		expect(interpolatePoint(points, p, 10, 14)).toEqual([11, 12, 13]);
		expect([11, 12, 13].map((r) => xy(points, r, 'head'))).toEqual([
			[110, 60],
			[120, 70],
			[130, 80]
		]);
		expect(xy(points, 10, 'head')).toEqual([100, 50]);
		expect(xy(points, 14, 'head')).toEqual([140, 90]);
	});

	it.each([
		['adjacent ends', 10, 11, false],
		['the same row', 10, 10, false],
		['a missing end', 10, 14, true]
	])('changes nothing with %s', (_, a, b, missing) => {
		const points = ends(a, b, missing);
		const before = structuredClone(points);
		expect(interpolatePoint(points, p, a, b)).toEqual([]);
		expect(points).toEqual(before);
	});

	it('rounds halves up', () => {
		const points = rows(3, (row, r) => r !== 1 && put(row, 'head', r === 0 ? 0 : 3, r === 0 ? 0 : 1));
		interpolatePoint(points, p, 0, 2);
		expect(xy(points, 1, 'head')).toEqual([2, 1]);
	});
});

describe('leadShare', () => {
	const pass = (clear: number, leftAhead: number, close = 0) =>
		rows(clear + close, (row, r) => {
			const sep = r >= clear ? 2 : r < leftAhead ? 50 : -50;
			put(row, 'leftfrontfoot', 500 + sep / 2, 400);
			put(row, 'rightfrontfoot', 500 - sep / 2, 400);
		});

	it.each([
		['19 usable rows', pass(19, 19), 'left_to_right', null],
		['38 of 40 left ahead', pass(40, 38), 'left_to_right', 0.95],
		['the same travelling right to left', pass(40, 38), 'right_to_left', 0.05],
		['close rows left out', pass(40, 20, 30), 'left_to_right', 0.5],
		['19 clear rows beside many close ones', pass(19, 19, 30), 'left_to_right', null]
	])('%s', (_, points, direction, share) => {
		const result = leadShare(points, BODY, 'front', range(0, points.length - 1), direction);
		if (share === null) expect(result).toBeNull();
		else expect(result).toBeCloseTo(share, 10);
	});

	it('counts only rows where both feet have an x', () => {
		const points = pass(40, 40);
		for (let r = 0; r < 21; r++) points[r]![2 * at('rightfrontfoot')] = -1;
		expect(leadShare(points, BODY, 'front', range(0, 39), 'left_to_right')).toBeNull();
	});
});

describe('untangleFeet', () => {
	const all = range(0, 129);

	it.each([
		['hindfoot', 'hind'],
		['frontfoot', 'front']
	] as const)('leaves %s alone when the order changes exactly at the crossings', (foot, leg) => {
		const points = walking(foot);
		const before = structuredClone(points);
		expect(untangleFeet(points, BODY, leg, all, 'left_to_right')).toEqual([]);
		expect(points).toEqual(before);
	});

	it('swaps back every row after a label swap behind the anchor', () => {
		const clean = walking('hindfoot');
		const points = structuredClone(clean);
		const tangled = range(50, 129);
		swapLowerLegs(points, BODY, 'hind', tangled);
		const swapped = untangleFeet(points, BODY, 'hind', all, 'left_to_right');
		// Rows where the feet are level (separation 0) are left as they are.
		const level = (r: number) => r >= 50 && r % 20 === 0;
		expect(swapped).toEqual(tangled.filter((r) => !level(r)));
		expect(points.filter((_, r) => !level(r))).toEqual(clean.filter((_, r) => !level(r)));
	});

	it.each([
		['fewer than 10 rows', range(0, 8)],
		['fewer than 10 defined separations', range(0, 30)]
	])('does nothing with %s', (_, given) => {
		const points = walking('hindfoot');
		for (let r = 9; r <= 30; r++) points[r]![2 * at('lefthindfoot')] = -1;
		const before = structuredClone(points);
		expect(untangleFeet(points, BODY, 'hind', given, 'left_to_right')).toEqual([]);
		expect(points).toEqual(before);
	});

	it('does nothing without the feet in the body points', () => {
		expect(untangleFeet(walking('hindfoot'), ['head'], 'hind', all, 'left_to_right')).toEqual([]);
	});
});

describe('heights, stance and the head reading', () => {
	it('gives heights in source-frame pixels, larger higher', () => {
		const points = rows(2, (row, r) => put(row, 'croup', 5, r === 0 ? 100 : -1));
		const crop: [number, number][] = [
			[0, 20],
			[0, 20]
		];
		expect(pointHeight(points, crop, 0, at('croup'))).toBe(-120);
		expect(pointHeight(points, undefined, 0, at('croup'))).toBe(-100);
		expect(pointHeight(points, crop, 1, at('croup'))).toBeNull();
		expect(pointHeight(points, crop, 0, -1)).toBeNull();
	});

	it('reads the head higher during the stance of the foot it favours', () => {
		// Left front down on rows 0–9 of each 40 with the head 10 px higher than during the right's stance (20–29).
		const points = rows(80, (row, r) => {
			const phase = r % 40;
			put(row, 'leftfrontfoot', 300, phase < 10 ? 450 : 380);
			put(row, 'rightfrontfoot', 320, phase >= 20 && phase < 30 ? 450 : 380);
			put(row, 'wither', 400, 200);
			put(row, 'head', 300, phase < 10 ? 100 : 110);
		});
		const series = passSeries(points, BODY, range(0, 79), undefined);
		expect(series.leftFront.filter(Boolean).length).toBeGreaterThan(10);
		const reading = headWitherReading([series]);
		expect(reading.higher).toBe('left');
		expect(reading.left! - reading.right!).toBeCloseTo(reading.diff!, 10);
		expect(reading.left).toBeCloseTo((Math.atan2(100, 100) * 180) / Math.PI, 6);
	});

	it('has no reading without stance on one side', () => {
		expect(headWitherReading([])).toEqual({ left: null, right: null, diff: null, higher: null });
	});

	it('finds the pass of a frame', () => {
		const passes = [
			{ startFrame: 0, endFrame: 9, direction: 'left_to_right' },
			{ startFrame: 20, endFrame: 29, direction: 'right_to_left' }
		];
		expect([5, 9, 15, 20].map((f) => passAtFrame(passes, f)?.index ?? null)).toEqual([0, 0, null, 1]);
	});
});

describe('the editing state', () => {
	it('interpolates A–B, marking only the rows between the ends', () => {
		const points = rows(20, (row, r) => {
			if (r === 10) put(row, 'head', 100, 50);
			if (r === 14) put(row, 'head', 140, 90);
		});
		const state = editor(points);
		state.selected = at('head');
		expect(state.interpolate()).toEqual({ kind: 'error', key: 'pointsEditor.needRange' });
		state.goTo(14);
		state.setA();
		state.goTo(10);
		state.setB();
		expect(state.interpolate()).toBeNull();
		expect([...state.edited]).toEqual([11, 12, 13]);
		expect(xy(points, 12, 'head')).toEqual([120, 70]);
		expect(state.undoStack.map((e) => e.label)).toEqual(['t:pointsEditor.interpolate']);
	});

	it('ends a two-row range with needEnds and no undo entry', () => {
		const state = editor(rows(20));
		state.goTo(10);
		state.setA();
		state.goTo(11);
		state.setB();
		expect(state.interpolate()).toEqual({ kind: 'error', key: 'pointsEditor.needEnds' });
		expect(state.undoStack).toEqual([]);
		expect(state.edited.size).toBe(0);
	});

	it('keeps 200 undo entries, dropping the oldest', () => {
		const points = rows(3);
		const original = structuredClone(points);
		const state = editor(points);
		for (let i = 0; i < UNDO_LIMIT + 1; i++) state.swap('hind');
		expect(state.undoStack).toHaveLength(UNDO_LIMIT);
		for (let i = 0; i < UNDO_LIMIT; i++) expect(state.undo()?.key).toBe('pointsEditor.undone');
		expect(state.undo()).toBeNull();
		// The first swap's entry went: its effect stays.
		swapLowerLegs(original, BODY, 'hind', [0]);
		expect(points).toEqual(original);
	});

	it('undoes not visible on the whole range; the rows stay edited and marked', () => {
		const points = rows(10);
		const before = structuredClone(points);
		const state = editor(points);
		state.selected = at('croup');
		state.goTo(2);
		state.setA();
		state.goTo(4);
		state.setB();
		state.hideSelected();
		expect([2, 3, 4].map((r) => xy(points, r, 'croup'))).toEqual([
			[-1, -1],
			[-1, -1],
			[-1, -1]
		]);
		expect(state.notVisible.get(3)).toEqual(new Set(['croup']));
		expect(state.undo()).toEqual({
			kind: 'info',
			key: 'pointsEditor.undone',
			params: { action: 't:pointsEditor.notVisible' }
		});
		expect(points).toEqual(before);
		expect([...state.edited].sort()).toEqual([2, 3, 4]);
	});

	it('copies the nearest earlier position, or says there is none', () => {
		const points = rows(6, (row, r) => {
			if (r >= 3) put(row, 'head', -1, -1);
			if (r === 2) put(row, 'head', 7, 8);
		});
		const state = editor(points);
		state.selected = at('head');
		state.goTo(5);
		expect(state.copyPrevious()).toBeNull();
		expect(xy(points, 5, 'head')).toEqual([7, 8]);
		state.goTo(0);
		expect(state.copyPrevious()).toEqual({ kind: 'error', key: 'pointsEditor.noEarlier' });
		expect(state.undoStack).toHaveLength(1);
	});

	it('jumps to a point that moves more than 6 % of the width; none from the last row', () => {
		const points = rows(10, (row, r) => put(row, 'head', r >= 6 ? 200 : 100, 50));
		const state = editor(points);
		state.selected = at('head');
		expect(state.jump(1)).toBeNull();
		expect(state.current).toBe(6);
		state.goTo(9);
		expect(state.jump(1)).toEqual({ kind: 'info', key: 'pointsEditor.noJump', params: { point: 'label:head' } });
		expect(state.current).toBe(9);
		state.goTo(5);
		expect(state.jump(-1)).toEqual(expect.objectContaining({ key: 'pointsEditor.noJump' }));
		state.goTo(1);
		expect(state.jump(-1)).toEqual(expect.objectContaining({ key: 'pointsEditor.noJump' }));
	});

	it('untangles every pass and counts the distinct rows it swapped', () => {
		const clean = walking('hindfoot', 270);
		const points = structuredClone(clean);
		swapLowerLegs(points, BODY, 'hind', range(150, 269));
		const state = editor(points, [
			{ startFrame: 0, endFrame: 129, direction: 'left_to_right' },
			{ startFrame: 130, endFrame: 269, direction: 'right_to_left' }
		]);
		const notice = state.untangleAll();
		const swapped = range(150, 269).filter((r) => r % 20 !== 0);
		expect(notice).toEqual({ kind: 'success', key: 'pointsEditor.untangled', params: { count: swapped.length } });
		for (const r of swapped) expect(points[r]).toEqual(clean[r]);
		expect([...state.edited].sort((a, b) => a - b)).toEqual(swapped);
		expect(state.undoStack).toHaveLength(1);
		state.undo();
		expect(xy(points, 151, 'lefthindfoot')).toEqual(xy(clean, 151, 'righthindfoot'));
	});

	it('an untangle that swaps nothing is what the next undo takes back, not the edit before it', () => {
		const points = walking('hindfoot', 270);
		const state = editor(points, [{ startFrame: 0, endFrame: 129, direction: 'left_to_right' }]);
		state.swapPass(0, 'front');
		const swapped = structuredClone(points);
		const counter = state.editCounter;
		expect(state.untanglePass(0, 'hind')).toEqual({
			kind: 'success',
			key: 'pointsEditor.untangled',
			params: { count: 0 }
		});
		expect(points).toEqual(swapped);
		expect(state.editCounter).toBe(counter);
		expect(state.undo()).toEqual({
			kind: 'info',
			key: 'pointsEditor.undone',
			params: { action: 't:pointsEditor.untangle' }
		});
		expect(points).toEqual(swapped);
		expect(state.undo()).toEqual({
			kind: 'info',
			key: 'pointsEditor.undone',
			params: { action: 't:pointsEditor.swap_front' }
		});
		expect(points).not.toEqual(swapped);
	});

	it('navigates rows and passes within bounds and sets A–B to a pass', () => {
		const state = editor(rows(30), [
			{ startFrame: 5, endFrame: 9, direction: 'left_to_right' },
			{ startFrame: 20, endFrame: 24, direction: 'right_to_left' }
		]);
		expect(state.current).toBe(5);
		state.passStep(1);
		expect(state.current).toBe(20);
		state.passStep(1);
		expect(state.current).toBe(20);
		state.step(-100);
		expect(state.current).toBe(0);
		state.passStep(-1);
		expect(state.current).toBe(5);
		state.goTo(22);
		state.rangeToPass();
		expect(state.range).toEqual([20, 24]);
		state.goTo(12);
		state.clearRange();
		state.rangeToPass();
		expect(state.range).toBeNull();
		state.selectNext(-1);
		expect(state.selected).toBe(BODY.length - 1);
	});
});

describe('the generated walk', () => {
	const open = (tangle?: { leg: 'hind' | 'front'; from: number }) => {
		const { overlay, result } = makePoseOverlay({ tangle });
		const state = new PoseEditingState({
			points: overlay.points,
			bodyparts: overlay.bodyparts,
			passes: result.passes,
			sourceFrames: sourceFramesOf(overlay.sourceRanges),
			width: overlay.width,
			translate: (key) => key
		});
		return { overlay, state };
	};

	it('untangles to nothing and has its lead shares near one half', () => {
		const { state } = open();
		expect(state.untangleAll().params).toEqual({ count: 0 });
		for (const i of [0, 1])
			for (const leg of ['hind', 'front'] as const) expect(state.leadShare(i, leg)).toBeCloseTo(0.5, 1);
	});

	it('comes back from labels exchanged in the middle of a pass', () => {
		const clean = open().overlay.points;
		const { overlay, state } = open({ leg: 'hind', from: 150 });
		const swapped = range(151, 299).filter((r) => r % 20 !== 10);
		expect(state.untangleAll().params).toEqual({ count: swapped.length });
		expect([...state.edited].sort((a, b) => a - b)).toEqual(swapped);
		expect(overlay.points).toEqual(clean);
	});
});
