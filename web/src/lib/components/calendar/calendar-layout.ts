// How many months the calendar shows side by side and how big a day cell is,
// from the measured width of its container, and where the first month moves
// when that number changes.
import { parseDay } from '$lib/utils/locale-format';

export const MONTH_WIDTH = 296;
export const MONTH_GAP = 16;
export const MIN_CELL = 32;
export const MAX_CELL = 64;
export const MAX_MONTHS = 12;

export interface CalendarLayout {
	months: number;
	cell: number;
}

export function calendarLayout(width: number): CalendarLayout {
	const w = Number.isFinite(width) ? width : 0;
	const months = Math.min(MAX_MONTHS, Math.max(1, Math.floor((w + MONTH_GAP) / MONTH_WIDTH)));
	const cell = Math.min(MAX_CELL, Math.max(MIN_CELL, Math.floor((w - 24 - (months - 1) * MONTH_GAP) / (months * 7))));
	return { months, cell };
}

/** Months the first shown month moves back when the count goes from `previous` to `next`, keeping the month in view near the middle. */
export function firstMonthShift(previous: number, next: number): number {
	return Math.floor((next - 1) / 2) - Math.floor((previous - 1) / 2);
}

export interface MonthRef {
	year: number;
	month: number; // 0..11
}

export function addMonths(ref: MonthRef, count: number): MonthRef {
	const total = ref.year * 12 + ref.month + count;
	return { year: Math.floor(total / 12), month: ((total % 12) + 12) % 12 };
}

const pad = (n: number) => String(n).padStart(2, '0');

export function isoDay(year: number, month: number, day: number): string {
	return `${String(year).padStart(4, '0')}-${pad(month + 1)}-${pad(day)}`;
}

/** The loaded range: the first day of the first shown month to the first day of the month after the last one (exclusive). */
export function visibleRange(first: MonthRef, months: number): { dateFrom: string; dateTo: string } {
	const end = addMonths(first, months);
	return { dateFrom: isoDay(first.year, first.month, 1), dateTo: isoDay(end.year, end.month, 1) };
}

/** The day after a YYYY-MM-DD day (the text itself when it is no day). */
export function nextDay(day: string): string {
	return parseDay(day)?.add({ days: 1 }).toString() ?? day;
}

/** A valid YYYY-MM-DD, or null. */
export function validDay(value: string | null | undefined): string | null {
	return parseDay(value) ? value! : null;
}

/** The weeks of a month from Monday, with the padding days of the neighbouring months. */
export function monthGrid(ref: MonthRef): { day: string; inMonth: boolean; date: number }[][] {
	const first = new Date(Date.UTC(ref.year, ref.month, 1));
	const lead = (first.getUTCDay() + 6) % 7;
	const start = new Date(first);
	start.setUTCDate(1 - lead);
	const weeks: { day: string; inMonth: boolean; date: number }[][] = [];
	const cursor = new Date(start);
	do {
		const week: { day: string; inMonth: boolean; date: number }[] = [];
		for (let i = 0; i < 7; i++) {
			week.push({
				day: cursor.toISOString().slice(0, 10),
				inMonth: cursor.getUTCMonth() === ref.month,
				date: cursor.getUTCDate()
			});
			cursor.setUTCDate(cursor.getUTCDate() + 1);
		}
		weeks.push(week);
	} while (cursor.getUTCMonth() === ref.month && cursor.getUTCFullYear() === ref.year);
	return weeks;
}
