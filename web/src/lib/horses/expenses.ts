// What a horse costs, read from the diary: every amount is the price slot of an
// entry whose category has a cost definition. Month keys are YYYY-MM of local
// dates; the clock is passed in so the rules can be tested on fixed days.
import { parseServerDate } from '$lib/utils/server-date';
import { parseDay } from '$lib/utils/locale-format';
import { DIARY_CATEGORIES, isDiaryCategory, type DiaryCost } from './diary-categories';

/** The parts of a diary entry the sums read. */
export interface CostEntry {
	category: string;
	createdAt?: string | null;
	[slot: string]: unknown;
}

export interface CategoryTotal {
	category: string;
	amount: number;
	entries: number;
}

export interface MonthTotals {
	total: number;
	byCategory: CategoryTotal[];
}

export const TREND_MONTHS = 12;
export const FORECAST_MONTHS = 3;

const pad = (n: number) => String(n).padStart(2, '0');

export function monthKeyOf(date: Date): string {
	return `${date.getFullYear()}-${pad(date.getMonth() + 1)}`;
}

/** The key n months after (or before, for n < 0) the given one. */
export function addMonths(key: string, n: number): string {
	const [year, month] = key.split('-').map(Number) as [number, number];
	return monthKeyOf(new Date(year, month - 1 + n, 1));
}

/** A positive finite amount, or null: blanks dropped, the first comma read as a decimal point. */
export function parsePrice(value: unknown): number | null {
	if (value === null || value === undefined) return null;
	const text = String(value).replace(/\s+/g, '').replace(',', '.');
	if (text === '') return null;
	const n = Number(text);
	return Number.isFinite(n) && n > 0 ? n : null;
}

/** The text a date slot's month and day are read from: a range's start, else the value. */
function dateText(value: unknown): string | null {
	if (typeof value !== 'string' || value === '') return null;
	if (!value.startsWith('{')) return value;
	try {
		const start = (JSON.parse(value) as { start?: unknown } | null)?.start;
		return typeof start === 'string' && start !== '' ? start : null;
	} catch {
		return null;
	}
}

export function entryMonth(value: unknown): string | null {
	const text = dateText(value);
	if (text === null) return null;
	if (parseDay(text)) return text.slice(0, 7);
	const date = parseServerDate(text);
	return date ? monthKeyOf(date) : null;
}

/** YYYY-MM-DD of the same reading as `entryMonth`: a calendar date as it stands, a date-time's local day. */
export function entryDay(value: unknown): string | null {
	const month = entryMonth(value);
	if (month === null) return null;
	const text = dateText(value)!;
	if (parseDay(text)) return text;
	// The local day, like the month: the UTC date prefix of a time can be the day before or after.
	return `${month}-${pad(parseServerDate(text)!.getDate())}`;
}

export function costOf(category: string): DiaryCost | undefined {
	return isDiaryCategory(category) ? DIARY_CATEGORIES[category].cost : undefined;
}

function startMonth(entry: CostEntry, cost: DiaryCost): string | null {
	const dated = cost.dateField ? entry[cost.dateField] : entry.createdAt;
	return entryMonth(dated) ?? entryMonth(entry.createdAt);
}

function endMonth(entry: CostEntry, cost: DiaryCost): string | null {
	return cost.endField ? entryMonth(entry[cost.endField]) : null;
}

export function amountInMonth(entry: CostEntry, cost: DiaryCost, month: string, openEnd: string): number {
	const price = parsePrice(entry[cost.field]);
	if (price === null) return 0;
	const start = startMonth(entry, cost);
	if (start === null) return 0;
	if (!cost.monthly) return start === month ? price : 0;
	const end = endMonth(entry, cost) ?? openEnd;
	return start <= month && month <= end ? price : 0;
}

class Totals {
	#by = new Map<string, CategoryTotal>();
	add(category: string, amount: number): void {
		const row = this.#by.get(category) ?? { category, amount: 0, entries: 0 };
		row.amount += amount;
		row.entries += 1;
		this.#by.set(category, row);
	}
	result(): MonthTotals {
		const byCategory = [...this.#by.values()].sort((a, b) => b.amount - a.amount);
		return { total: byCategory.reduce((sum, row) => sum + row.amount, 0), byCategory };
	}
}

export function monthTotals(entries: CostEntry[], month: string, openEnd: string): MonthTotals {
	const totals = new Totals();
	for (const entry of entries) {
		const cost = costOf(entry.category);
		if (!cost) continue;
		const amount = amountInMonth(entry, cost, month, openEnd);
		if (amount > 0) totals.add(entry.category, amount);
	}
	return totals.result();
}

/** The 12 months ending with the current one, oldest first, with their totals. */
export function trend(entries: CostEntry[], now: Date): { month: string; totals: MonthTotals }[] {
	const current = monthKeyOf(now);
	return Array.from({ length: TREND_MONTHS }, (_, i) => {
		const month = addMonths(current, i - (TREND_MONTHS - 1));
		return { month, totals: monthTotals(entries, month, current) };
	});
}

function dayOf(entry: CostEntry, cost: DiaryCost): string | null {
	const dated = cost.dateField ? entry[cost.dateField] : entry.createdAt;
	return entryDay(dated) ?? entryDay(entry.createdAt);
}

/**
 * The three months after the current one: entries dated in them, monthly costs
 * still running, and for each category with a next date, its latest entry's
 * price in the month of that next date.
 */
export function forecast(entries: CostEntry[], now: Date): { month: string; totals: MonthTotals }[] {
	const current = monthKeyOf(now);
	const latest = new Map<string, { entry: CostEntry; day: string }>();
	for (const entry of entries) {
		const cost = costOf(entry.category);
		if (!cost?.nextField) continue;
		const day = dayOf(entry, cost);
		if (day === null) continue;
		const held = latest.get(entry.category);
		if (!held || day > held.day) latest.set(entry.category, { entry, day });
	}
	return Array.from({ length: FORECAST_MONTHS }, (_, i) => {
		const month = addMonths(current, i + 1);
		const totals = new Totals();
		for (const entry of entries) {
			const cost = costOf(entry.category);
			if (!cost) continue;
			const day = dayOf(entry, cost);
			const price = parsePrice(entry[cost.field]);
			if (day === null || price === null) continue;
			if (cost.monthly) {
				const start = startMonth(entry, cost);
				const end = endMonth(entry, cost);
				if (start !== null && start <= month && (end === null || end >= month)) totals.add(entry.category, price);
			} else if (day.slice(0, 7) === month) {
				totals.add(entry.category, price);
			}
		}
		for (const { entry } of latest.values()) {
			const cost = costOf(entry.category)!;
			const price = parsePrice(entry[cost.field]);
			if (price !== null && entryMonth(entry[cost.nextField!]) === month) totals.add(entry.category, price);
		}
		return { month, totals: totals.result() };
	});
}

/** The change against the month before: none, "same", or a signed whole percentage. */
export function changeLine(
	shown: number,
	previous: number,
	future: boolean
): { same: true } | { same: false; change: string } | null {
	if (future || shown === 0 || previous === 0) return null;
	const p = Math.round(((shown - previous) / previous) * 100);
	if (p === 0) return { same: true };
	return { same: false, change: `${p > 0 ? '+' : '\u2212'}${Math.abs(p)}%` };
}

/** Whether any entry has a cost category and a price `parsePrice` accepts. */
export function hasAnyCost(entries: CostEntry[]): boolean {
	return entries.some((entry) => {
		const cost = costOf(entry.category);
		return !!cost && parsePrice(entry[cost.field]) !== null;
	});
}
