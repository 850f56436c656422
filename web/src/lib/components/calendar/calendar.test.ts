import { describe, expect, it } from 'vitest';
import { filterCalendarEvents, diaryCalendarCacheKey, type CalendarEvent } from '$lib/services/diary-calendar';
import { addMonths, calendarLayout, firstMonthShift, monthGrid, validDay, visibleRange } from './calendar-layout';
import { birthdaysOn, dayMarkers, groupEventsByDay, suggestionSource } from './calendar-days';

describe('months side by side', () => {
	it.each([
		[620, 2, 41],
		[900, 3, 40],
		[200, 1, 32],
		[4000, 12, 45],
		[280, 1, 36],
		[296, 1, 38],
		[0, 1, 32]
	])('a %d px container shows %d months of %d px cells', (width, months, cell) => {
		expect(calendarLayout(width)).toEqual({ months, cell });
	});

	it.each([
		[1, 3, 1],
		[3, 1, -1],
		[1, 2, 0],
		[2, 4, 1],
		[12, 1, -5]
	])('going from %d to %d months moves the first month back by %d', (from, to, shift) => {
		expect(firstMonthShift(from, to)).toBe(shift);
	});

	it('keeps the month in view in the middle when growing from 1 to 3 months', () => {
		const shown = { year: 2025, month: 0 };
		const first = addMonths(shown, -firstMonthShift(1, 3));
		expect(first).toEqual({ year: 2024, month: 11 });
		expect(addMonths(first, 1)).toEqual(shown);
	});

	it('loads to the first day of the month after the last one shown, which is left out', () => {
		const range = visibleRange({ year: 2025, month: 10 }, 2);
		expect(range).toEqual({ dateFrom: '2025-11-01', dateTo: '2026-01-01' });
		const events = ['2025-10-31', '2025-11-01', '2025-12-31', '2026-01-01'].map(
			(date) => ({ date, horseId: 'h' }) as CalendarEvent
		);
		expect(filterCalendarEvents(events, range).map((e) => e.date)).toEqual(['2025-11-01', '2025-12-31']);
	});

	it('starts weeks on Monday and pads with the neighbouring months', () => {
		const weeks = monthGrid({ year: 2025, month: 2 });
		expect(weeks[0][0]).toEqual({ day: '2025-02-24', inMonth: false, date: 24 });
		expect(weeks.flat().filter((d) => d.inMonth)).toHaveLength(31);
	});

	it.each([
		['2025-03-14', '2025-03-14'],
		['2025-02-30', null],
		['2025-3-14', null],
		['', null],
		['2025-03-14T00:00', null]
	])('the date parameter %s opens %s', (value, day) => {
		expect(validDay(value)).toBe(day);
	});
});

describe('birthdays in the calendar', () => {
	const horses = [
		{ horseId: 'leap', name: 'Leap', dateOfBirth: '2020-02-29' },
		{ horseId: 'gone', name: 'Gone', dateOfBirth: '2020-02-29', isActive: false }
	];
	it.each([
		['2023-02-28', ['leap']],
		['2023-03-01', []],
		['2024-02-29', ['leap']],
		['2024-02-28', []],
		['2020-02-29', []],
		['2100-02-28', ['leap']]
	])('on %s: %j', (day, expected) => {
		expect(birthdaysOn(horses, day, null).map((h) => h.horseId)).toEqual(expected);
	});

	it('shows only the filtered horse', () => {
		expect(birthdaysOn(horses, '2023-02-28', 'other')).toEqual([]);
	});
});

describe('a day of the calendar', () => {
	const events = [
		{ date: '2025-05-02', eventType: 'document', diaryId: 'k1', horseId: 'a' },
		{
			date: '2025-05-02',
			eventType: 'suggestion',
			diaryId: 'd1',
			horseId: 'a',
			message: 'Next vaccination',
			due: true,
			file: { documentId: 'doc', name: 'Vet report' }
		},
		{ date: '2025-05-02', eventType: 'visit', diaryId: 'e1', horseId: 'b' },
		{ date: '2025-05-02', eventType: 'nextReminder', diaryId: 'e2', horseId: 'a' }
	] as CalendarEvent[];

	it('sorts the events into files, found dates and reminders, for the filtered horse only', () => {
		const all = groupEventsByDay(events, null).get('2025-05-02')!;
		expect([all.files.length, all.suggestions.length, all.reminders.length]).toEqual([1, 1, 2]);
		const onlyA = groupEventsByDay(events, 'a').get('2025-05-02')!;
		expect(onlyA.reminders.map((e) => e.diaryId)).toEqual(['e2']);
	});

	it('marks the kinds present in the legend order', () => {
		const day = groupEventsByDay(events, null).get('2025-05-02');
		expect(dayMarkers('2025-05-02', new Set(['2025-05-02']), day, 1)).toEqual([
			'analyses',
			'reminders',
			'files',
			'found',
			'birthdays'
		]);
		expect(dayMarkers('2025-05-03', new Set(), undefined, 0)).toEqual([]);
	});

	it('turns a found date into the source of a diary entry', () => {
		expect(suggestionSource(events[1])).toEqual({
			horseId: 'a',
			dateId: 'd1',
			date: '2025-05-02',
			due: true,
			title: 'Next vaccination',
			fileName: 'Vet report'
		});
		expect(suggestionSource({ ...events[1], due: undefined, file: undefined }).fileName).toBe('');
	});

	it('caches per time zone, range and horse', () => {
		expect(diaryCalendarCacheKey('Europe/Oslo', { dateFrom: '2025-05-01', dateTo: '2025-06-01' })).toBe(
			'diary-calendar-events-v2:Europe/Oslo:2025-05-01:2025-06-01:*'
		);
	});
});
