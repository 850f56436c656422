import { describe, expect, it } from 'vitest';
import { makeGaitResult } from '../../../../tools/gen_gait_result.mjs';
import {
	angleRows,
	cursorFrame,
	initialDomain,
	isReversedAxis,
	prepareRows,
	shownDomain,
	stripBands,
	trimEmptyEnds,
	trimEndOutliers,
	trimFlatEnds,
	type FrameRow
} from './timeseries';

const rowsOf = (values: (number | undefined)[], key = 'v'): FrameRow[] =>
	values.map((v, frame) => (v === undefined ? { frame } : ({ frame, [key]: v } as FrameRow)));
const valuesOf = (rows: FrameRow[], key = 'v') => rows.map((r) => r[key]);

describe('trimming of computed rows', () => {
	it('takes a still start off a foot series: 20 still frames lose 19 values', () => {
		const values = [...Array(20).fill(5), 6, 7, 8, 7, 6];
		const trimmed = trimFlatEnds(rowsOf(values), ['v']);
		expect(valuesOf(trimmed).slice(0, 19)).toEqual(Array(19).fill(undefined));
		expect(valuesOf(trimmed).slice(19)).toEqual([5, 6, 7, 8, 7, 6]);
	});

	it('keeps a series that never changes, and trims the still end too', () => {
		expect(valuesOf(trimFlatEnds(rowsOf([3, 3, 3, 3]), ['v']))).toEqual([3, 3, 3, 3]);
		expect(valuesOf(trimFlatEnds(rowsOf([1, 2, 3, 3, 3, 3]), ['v']))).toEqual([
			1,
			2,
			3,
			undefined,
			undefined,
			undefined
		]);
	});

	it.each([
		[29, false],
		[30, true]
	])('end outliers with %i rows: trimmed %s', (n, trims) => {
		const values = Array.from({ length: n }, (_, i) => 10 + (i % 3));
		values[0] = 500;
		values[n - 1] = -400;
		const out = valuesOf(trimEndOutliers(rowsOf(values), ['v']));
		expect(out[0] === undefined).toBe(trims);
		expect(out[n - 1] === undefined).toBe(trims);
		expect(out[1]).toBe(values[1]);
	});

	it('drops empty rows at the ends only, gaps inside stay', () => {
		const out = trimEmptyEnds(rowsOf([undefined, undefined, 1, undefined, 2, undefined]), ['v']);
		expect(out.map((r) => r.frame)).toEqual([2, 3, 4]);
		expect(trimEmptyEnds(rowsOf([undefined]), ['v'])).toEqual([]);
	});
});

describe('rows of the charts', () => {
	const doc = makeGaitResult({ bodyPoints: true }) as Record<string, any>;
	const [first, second] = doc.passes;

	it('takes the server rows of the pass, moved by the offset; body parts compute from the points', () => {
		const head = prepareRows('headBobbing', { view: doc, pass: second, offset: 300 });
		expect(head.fromServer).toBe(true);
		expect(head.rows[0].frame).toBe(300);
		expect(head.rows.at(-1)!.frame).toBe(599);
		const body = prepareRows('bodyParts', { view: doc, pass: first, offset: 0 });
		expect(body.fromServer).toBe(false);
		expect(Object.keys(body.rows[5])).toContain('leftfrontfoot');
		// Without a pass the head chart reads entry 0; body parts never take server rows then.
		expect(prepareRows('headBobbing', { view: doc, pass: null, offset: 0 }).fromServer).toBe(true);
	});

	it('leaves an inner gap where one of the three points has likelihood 0.29', () => {
		const view = structuredClone(doc) as Record<string, any>;
		view.bodyPartLikelihoods.leftknee[10] = 0.29;
		const rows = angleRows(view, { ...first, direction: 'right_to_left' }, 0);
		expect(rows[10].carpus).toBeUndefined();
		expect(rows[10].leftFrontFetlock).toBeUndefined();
		expect(rows[10].shoulder).toBeTypeOf('number');
		expect(rows[11].carpus).toBeTypeOf('number');
		expect(rows).toHaveLength(300);
	});

	it('computes the joints of the filmed side: the left on a right-to-left pass', () => {
		const rows = angleRows(doc, first, 0);
		const v = rows[0];
		expect(v.elbow).toBeGreaterThan(100);
		expect(v.elbow).toBeLessThan(180);
		expect(v.leftFrontFetlock).toBeGreaterThan(100);
		expect(Number.isInteger(v.hip * 100)).toBe(true);
	});

	it('gives the back curve no rows without the three parts', () => {
		const { stabilizedBodyPartsData, ...rest } = doc;
		void stabilizedBodyPartsData;
		expect(prepareRows('backCurve', { view: { ...rest, chartData: {} }, pass: first, offset: 0 }).rows).toEqual([]);
		expect(prepareRows('backCurve', { view: doc, pass: first, offset: 0 }).rows.length).toBe(300);
	});
});

describe('domains', () => {
	const rows = rowsOf([10, 20, 30]).map((r, i) => ({ ...r, w: 100 + i }) as FrameRow);

	it.each([
		['headBobbing', ['v'], [8, 32]],
		['anglesPerTime', ['v'], [8, 32]],
		['bodyParts', ['v'], [9, 31]],
		['bodyParts', ['v', 'w'], [5.4, 106.6]]
	] as const)('%s over %j', (kind, keys, expected) => {
		const [lo, hi] = shownDomain(kind, rows, keys, [0, 1]);
		expect(lo).toBeCloseTo(expected[0]);
		expect(hi).toBeCloseTo(expected[1]);
	});

	it('keeps the prepared domain when every series is hidden', () => {
		expect(shownDomain('headBobbing', rows, [], [0, 100])).toEqual([0, 100]);
		expect(shownDomain('backCurve', rows, ['v'], [1, 2])).toEqual([1, 2]);
		// Computed body rows start from 0 below the range.
		expect(initialDomain('bodyParts', rows, ['v'], false)).toEqual([-1, 21]);
	});

	it('never goes below max(0, lowest) − pad for body parts', () => {
		const negative = rowsOf([-50, 10, 30]);
		expect(shownDomain('bodyParts', negative, ['v'], [0, 1])).toEqual([-1.5, 31.5]);
	});
});

describe('axis, strip and cursor', () => {
	const rows = rowsOf([1, 2, 3, 4, 5, 6]).map((r) => ({ ...r, frame: r.frame + 100 }) as FrameRow);

	it.each([
		['headBobbing', { startFrame: 0, endFrame: 9, direction: 'right_to_left' }, undefined, true],
		['headBobbing', null, 'right_to_left', false],
		['anglesPerTime', null, 'right_to_left', true],
		['anglesPerTime', { startFrame: 0, endFrame: 9, direction: 'left_to_right' }, 'right_to_left', false]
	] as const)('%s pass %j direction %s reversed %s', (kind, pass, direction, reversed) => {
		expect(isReversedAxis(kind, pass, direction)).toBe(reversed);
	});

	it('cuts a phase that starts before the pass at its start and drops one of length zero', () => {
		const view = {
			stanceSwingPhases: {
				rightFront: [
					{ start: 40, end: 52, type: 'stance' },
					{ start: 53, end: 60, type: 'swing' }
				],
				leftFront: [{ start: 60, end: 70, type: 'stance' }]
			}
		};
		const bands = stripBands('headBobbing', view, { startFrame: 50, endFrame: 55 }, 100, rows);
		expect(bands).toEqual([
			{ leg: 'rightFront', row: 0, start: 100, end: 102, type: 'stance' },
			{ leg: 'rightFront', row: 0, start: 103, end: 105, type: 'swing' }
		]);
	});

	it.each([
		[105, 105],
		[106, null],
		[100, 100],
		[99, null],
		[null, null]
	])('cursor at %s shows at %s', (frame, shown) => {
		expect(cursorFrame(frame, rows)).toBe(shown);
	});
});
