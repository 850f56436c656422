// The comparison page's rules: the address, the order of the set and the
// pair, the labels of the pair, the diagram codes and the change marks.
import { describe, expect, it } from 'vitest';
import { makeGaitResult } from '../../../../../tools/gen_gait_result.mjs';
import { fillPlaceholders, lookupText } from '$lib/i18n/catalogue';
import en from '$lib/i18n/locales/en.json';
import { buildComparedAnalysis, type ComparedAnalysis } from '$lib/insights';
import {
	byDate,
	changeText,
	formatValue,
	checkCompareRoute,
	choosePair,
	columnPair,
	conditionRows,
	legCode,
	measurementChange,
	measurementGroups,
	pairLabel,
	type MeasurementRow
} from './compare-page';

const t = (key: string) => fillPlaceholders(lookupText(en, key) ?? key, {});

describe('the address', () => {
	it.each([
		['h1', 'a,,b, ', { horseId: 'h1', analysisIds: ['a', 'b'] }],
		['h1', 'a', { status: 400, message: 'At least 2 analysis IDs are required' }],
		['h1', ',', { status: 400, message: 'At least 2 analysis IDs are required' }],
		['h1', '', { status: 400, message: 'No analysis IDs provided' }],
		['h1', null, { status: 400, message: 'No analysis IDs provided' }],
		['h1', 'a,b,c,d,e,f,g,h,i,j,k', { status: 400, message: 'Maximum 10 analyses can be compared at once' }],
		[undefined, 'a,b', { status: 404, message: 'Horse ID is required' }]
	])('horse %s with ids %j gives %j', (id, ids, expected) => {
		expect(checkCompareRoute(id, ids)).toEqual(expected);
	});
});

describe('the set and the pair', () => {
	it('orders oldest first, keeping the address order for equal times', () => {
		const set = [
			{ id: 'c', date: '2025-03-03T10:00:00Z' },
			{ id: 'a', date: '2025-03-01T10:00:00Z' },
			{ id: 'b1', date: '2025-03-02T10:00:00Z' },
			{ id: 'b2', date: '2025-03-02T10:00:00Z' }
		];
		expect(byDate(set).map((r) => r.id)).toEqual(['a', 'b1', 'b2', 'c']);
	});

	it.each([
		[[2, 3], 0, 0, [2, 3]],
		[[2, 3], 3, 1, [1, 3]],
		[[0, 1], 2, 2, [0, 1]]
	] as const)('pair %j choosing (%i, %i) gives %j', (from, i, j, to) => {
		expect(choosePair([...from], i, j)).toEqual(to);
	});

	it('a column click picks it with the one before; the oldest picks the two oldest', () => {
		expect(columnPair(0)).toEqual([0, 1]);
		expect(columnPair(3)).toEqual([2, 3]);
	});

	it('two analyses of the same day show their times in the pair label', () => {
		const set = [{ date: '2025-03-02T08:05:00' }, { date: '2025-03-02T16:40:00' }, { date: '2025-03-09T10:00:00' }];
		const label = pairLabel(set, [0, 1], 'en-GB');
		expect(label).toMatch(/^\d+ Mar \d\d:\d\d → \d+ Mar \d\d:\d\d$/);
		expect(pairLabel(set, [1, 2], 'en-GB')).toMatch(/^\d+ Mar \d\d:\d\d → \d+ Mar$/);
	});
});

describe('measurements', () => {
	const pct = (earlier: number, later: number): MeasurementRow => ({
		label: 'p',
		earlier,
		later,
		unit: '%',
		isDifference: true
	});

	it.each([
		[pct(10, 11.5), false, '≈'],
		[pct(10.3, 12.3), true, '↑ 2.0'],
		[{ label: 'd', earlier: 5, later: 3.5, unit: '°' } as MeasurementRow, true, '↓ 1.5°'],
		[{ label: 'd', earlier: 5, later: 4.5, unit: '°' } as MeasurementRow, false, '≈'],
		[
			{ label: 'm', earlier: 1.25, later: 1.26, unit: '°', decimals: 2, changeThreshold: 0 } as MeasurementRow,
			true,
			'↑ 0.01°'
		]
	])('%j changes significantly: %s, shown %j', (row, significant, text) => {
		const change = measurementChange(row)!;
		expect(change.significant).toBe(significant);
		expect(changeText(change, row)).toBe(text);
	});

	it.each([
		['en', '12.3%', '↑ 2.0'],
		['de', '12,3%', '↑ 2,0'],
		['fr', '12,3%', '↑ 2,0']
	])('writes values and changes with the decimal sign of %s', (language, value, change) => {
		const row = pct(10.3, 12.3);
		expect(formatValue(row.later, row, language)).toBe(value);
		expect(changeText(measurementChange(row)!, row, language)).toBe(change);
	});

	it('no change without both values', () => {
		expect(measurementChange({ label: 'x', earlier: null, later: 2, unit: '°' })).toBeNull();
	});

	const compared = (id: string, date: string, record: Record<string, unknown> = {}, options = {}): ComparedAnalysis =>
		buildComparedAnalysis(id, { analysisId: id, createdAt: date, gait: 'walk', ...record }, makeGaitResult(options));

	it('the percentage row holds a value only where the asymmetry in degrees is missing', () => {
		const a = compared('a', '2025-03-01T10:00:00Z');
		const b = compared('b', '2025-03-08T10:00:00Z', {}, { leftHeadDrop: 38 });
		const withDegrees = { ...a, headWitherAsymmetry: 3.2, headWitherRangePct: 14 };
		const without = { ...b, headWitherAsymmetry: null, headWitherRangePct: 22.04 };
		const lameness = measurementGroups(withDegrees, without, t).find((g) => g.id === 'lameness')!;
		const row = lameness.rows.find((r) => r.label === 'Difference (% of range)')!;
		expect([row.earlier, row.later]).toEqual([null, 22]);
		expect(row.laterSeverity).toBe('moderate');
		expect(row.earlierSeverity).toBeUndefined();
	});

	it('a leg is coloured by its strongest head or reach finding', () => {
		const a = compared('a', '2025-03-01T10:00:00Z');
		const codes = (['left', 'right'] as const).flatMap((side) =>
			(['front', 'hind'] as const).map((pair) => legCode(a, side, pair))
		);
		for (const c of codes) expect([1, 2, 3]).toContain(c);
		const severe = {
			...a,
			insights: {
				...a.insights,
				findings: {
					head: {
						front: { severity: 'severe' as const, side: 'left' as const },
						hind: { severity: 'none' as const, side: null }
					},
					reach: { front: null, hind: { severity: 'moderate' as const, side: 'right' as const } }
				}
			}
		};
		expect([
			legCode(severe, 'left', 'front'),
			legCode(severe, 'right', 'front'),
			legCode(severe, 'left', 'hind'),
			legCode(severe, 'right', 'hind')
		]).toEqual([2, 1, 3, 3]);
	});

	it('conditions are listed when either side has one and differ only when both do', () => {
		const a = compared('a', '2025-03-01T10:00:00Z', { surface: 'hard', warmUp: true });
		const b = compared('b', '2025-03-08T10:00:00Z', { surface: 'soft', shoeing: 'shod' });
		const rows = conditionRows(a, b, t);
		expect(rows.map((r) => [r.condition, r.differs])).toEqual([
			['surface', true],
			['warmUp', false],
			['shoeing', false]
		]);
	});
});
