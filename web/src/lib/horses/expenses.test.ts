// Reading costs out of diary entries, on a fixed clock (15 March 2025, local time).
import { describe, expect, it } from 'vitest';
import {
	addMonths,
	changeLine,
	entryDay,
	entryMonth,
	forecast,
	monthTotals,
	parsePrice,
	trend,
	type CostEntry
} from './expenses';

const NOW = new Date(2025, 2, 15, 12);
const range = (from: [number, number, number], to: [number, number, number]) =>
	JSON.stringify({
		start: new Date(from[0], from[1] - 1, from[2]).toISOString(),
		end: new Date(to[0], to[1] - 1, to[2]).toISOString()
	});

describe('value readings', () => {
	it.each([
		['1 200', 1200],
		['45,50', 45.5],
		['12.5', 12.5],
		[' 90 ', 90],
		['1,234.50', null],
		['-20', null],
		['0', null],
		['', null],
		['abc', null],
		[null, null],
		[undefined, null]
	])('parsePrice(%j) = %j', (text, price) => {
		expect(parsePrice(text)).toBe(price);
	});

	it.each([
		['2025-03-12', '2025-03', '2025-03-12'],
		[range([2025, 5, 2], [2025, 5, 9]), '2025-05', '2025-05-02'],
		['{not json', null, null],
		[new Date(2025, 0, 31, 23, 30).toISOString(), '2025-01', '2025-01-31'],
		// A time without a zone is UTC; its day is the local one.
		['2025-02-15T10:00:00', '2025-02', `2025-02-${new Date('2025-02-15T10:00:00Z').getDate()}`],
		['yesterday', null, null],
		['', null, null],
		[null, null, null]
	])('entryMonth and entryDay of %j', (value, month, day) => {
		expect(entryMonth(value)).toBe(month);
		expect(entryDay(value)).toBe(day);
	});

	it.each([
		['2025-03', 1, '2025-04'],
		['2025-12', 1, '2026-01'],
		['2025-01', -1, '2024-12'],
		['2025-03', -11, '2024-04']
	])('%s + %i months = %s', (key, n, out) => {
		expect(addMonths(key, n)).toBe(out);
	});
});

const shoeing = (date: string, price: string, next?: string): CostEntry => ({
	category: 'shoeing',
	field2: date,
	field5: price,
	field3: next ?? null,
	createdAt: '2025-01-01T00:00:00Z'
});
const boarding = (start: string, price: string, end?: string): CostEntry => ({
	category: 'boarding',
	field1: 'Yard',
	field3: start,
	field4: end ?? null,
	field5: price,
	createdAt: '2025-01-01T00:00:00Z'
});

describe('month totals, trend and forecast', () => {
	it('counts a shoeing visit in its month and its next date in the forecast; an entry of a coming month counts there', () => {
		const entries = [
			shoeing('2025-03-12', '90', '2025-05-20'),
			shoeing('2025-01-10', '80', '2025-03-01'),
			{ category: 'dentist', field1: '2025-06-02', field4: '120' }
		];
		expect(monthTotals(entries, '2025-03', '2025-03')).toEqual({
			total: 90,
			byCategory: [{ category: 'shoeing', amount: 90, entries: 1 }]
		});
		expect(forecast(entries, NOW).map((f) => [f.month, f.totals.total])).toEqual([
			['2025-04', 0],
			['2025-05', 90],
			['2025-06', 120]
		]);
	});

	it.each([
		['without an end', undefined, { '2024-12': 0, '2025-01': 450, '2025-02': 450, '2025-03': 450 }, [450, 450, 450]],
		['ending in February', '2025-02-28', { '2024-12': 0, '2025-01': 450, '2025-02': 450, '2025-03': 0 }, [0, 0, 0]]
	])('boarding from January %s', (_name, end, past, future) => {
		const entries = [boarding('2025-01-01', '450', end)];
		const months = Object.fromEntries(trend(entries, NOW).map((m) => [m.month, m.totals.total]));
		expect(months).toMatchObject(past);
		expect(Object.keys(months)).toHaveLength(12);
		expect(Object.keys(months)[11]).toBe('2025-03');
		expect(forecast(entries, NOW).map((f) => f.totals.total)).toEqual(future);
	});

	it('sorts categories by amount and counts entries; unreadable prices and dates add nothing', () => {
		const entries: CostEntry[] = [
			{ category: 'veterinary', field1: '2025-03-02', field7: '60' },
			{ category: 'veterinary', field1: '2025-03-20', field7: '45,50' },
			{ category: 'feed', field7: '200', createdAt: '2025-02-01T09:00:00Z' },
			{ category: 'vermifugo', field2: 'soon', field9: '30', createdAt: 'never' },
			{ category: 'coggins', field1: '2025-03-05', field6: 'free' },
			{ category: 'general', field1: '2025-03-05', field7: '999' }
		];
		expect(monthTotals(entries, '2025-03', '2025-03')).toEqual({
			total: 305.5,
			byCategory: [
				{ category: 'feed', amount: 200, entries: 1 },
				{ category: 'veterinary', amount: 105.5, entries: 2 }
			]
		});
	});

	it.each([
		[0, 200, false, null],
		[200, 0, false, null],
		[300, 200, false, { same: false, change: '+50%' }],
		[100, 200, false, { same: false, change: '\u221250%' }],
		[200.5, 200, false, { same: true }],
		[300, 200, true, null]
	])('change line of %d against %d (future %s)', (shown, previous, future, line) => {
		expect(changeLine(shown, previous, future)).toEqual(line);
	});
});
