// Every date, time and number a user sees, as the page's chosen language writes
// it, and the one reader of calendar days. Screens pass the current language
// (`currentLanguage.current`); `SYSTEM_LOCALE` asks for the system's own format
// instead, where a screen shows that on purpose. Text meant for machines (SVG
// coordinates, CSV, file names, logs, values sent on) uses `fixedDigits`, which
// never follows the language.
import { CalendarDate, parseDate } from '@internationalized/date';
import { LOCALE_TAGS, isSupportedLanguage } from '$lib/i18n/languages';
import { parseServerDate } from './server-date';

export const SYSTEM_LOCALE = null;

// A locale tag with its region ("de-DE", "en-GB"), as some callers hold one already.
const REGION_TAG = /^[a-z]{2,3}(-[A-Za-z0-9]{2,8})+$/;

/**
 * The formatter tag of a page language ("de" → "de-DE"), or a tag with a region
 * the platform knows as it stands; the system's default (undefined) for anything else.
 */
export function localeTag(language: string | null | undefined): string | undefined {
	if (isSupportedLanguage(language)) return LOCALE_TAGS[language];
	if (typeof language !== 'string' || !REGION_TAG.test(language)) return undefined;
	try {
		return Intl.DateTimeFormat.supportedLocalesOf(language).length > 0 ? language : undefined;
	} catch {
		return undefined;
	}
}

/** The formatter tag of a page language, English for anything else: for widgets that need a tag. */
export function localeOf(language: string | null | undefined): string {
	return localeTag(language) ?? LOCALE_TAGS.en;
}

// Formatters are costly to build and screens format in loops: one per tag and options.
const dateFormatters = new Map<string, Intl.DateTimeFormat>();
const numberFormatters = new Map<string, Intl.NumberFormat>();

function dateFormatter(language: string | null, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
	const tag = localeTag(language);
	const key = `${tag ?? ''}|${JSON.stringify(options)}`;
	let format = dateFormatters.get(key);
	if (!format) {
		format = new Intl.DateTimeFormat(tag, options);
		dateFormatters.set(key, format);
	}
	return format;
}

function numberFormatter(tag: string | undefined, options: Intl.NumberFormatOptions): Intl.NumberFormat {
	const key = `${tag ?? ''}|${JSON.stringify(options)}`;
	let format = numberFormatters.get(key);
	if (!format) {
		format = new Intl.NumberFormat(tag, options);
		numberFormatters.set(key, format);
	}
	return format;
}

export type DateStyle =
	| 'date'
	| 'dateTime'
	| 'mediumDate'
	| 'mediumDateTime'
	| 'shortDateTime'
	| 'longDate'
	| 'time'
	| 'clock'
	| 'dayMonth'
	| 'monthYear';

const DATE_STYLES: Record<DateStyle, Intl.DateTimeFormatOptions> = {
	// The locale's default date: 19.12.2026, 19/12/2026, 12/19/2026.
	date: { year: 'numeric', month: 'numeric', day: 'numeric' },
	dateTime: { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit' },
	mediumDate: { dateStyle: 'medium' },
	mediumDateTime: { dateStyle: 'medium', timeStyle: 'short' },
	shortDateTime: { dateStyle: 'short', timeStyle: 'short' },
	// 19. Dezember 2026, 19 décembre 2026, December 19, 2026.
	longDate: { day: 'numeric', month: 'long', year: 'numeric' },
	// 9:05 AM, 09:05.
	time: { hour: 'numeric', minute: '2-digit' },
	// Always two-digit hours: 09:05 AM, 09:05.
	clock: { hour: '2-digit', minute: '2-digit' },
	// 19 Dec, 19. Dez., 19 déc.
	dayMonth: { day: 'numeric', month: 'short' },
	monthYear: { month: 'long', year: 'numeric' }
};

export type DateOptions = DateStyle | Intl.DateTimeFormatOptions;

const optionsOf = (style: DateOptions): Intl.DateTimeFormatOptions =>
	typeof style === 'string' ? DATE_STYLES[style] : style;

/**
 * A back-end date (read by the one date rule of `parseServerDate`; a `Date` is
 * taken as it is) in the language's format, in local time; `fallback` when it
 * cannot be read.
 */
export function formatDate(value: unknown, style: DateOptions, language: string | null, fallback = ''): string {
	const date = parseServerDate(value);
	if (!date) return fallback;
	return dateFormatter(language, optionsOf(style)).format(date);
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const DAY_FIRST = /^(\d{4}-\d{2}-\d{2})(?:[T ]|$)/;

/** A calendar day written "YYYY-MM-DD", or null for any other text and for days no calendar has (2026-02-30). */
export function parseDay(value: unknown): CalendarDate | null {
	if (typeof value !== 'string' || !DAY.test(value)) return null;
	try {
		return parseDate(value);
	} catch {
		return null;
	}
}

/**
 * The calendar day a stored date or date-time is written on ("2026-12-19",
 * "2026-12-19T00:00:00Z" → 19 December 2026): its time and zone are not looked
 * at, so a birthday stays the same day everywhere. Null when it begins with no day.
 */
export function writtenDay(value: unknown): CalendarDate | null {
	if (typeof value !== 'string') return null;
	return parseDay(DAY_FIRST.exec(value.trim())?.[1]);
}

/** "YYYY-MM-DD" of the local calendar day of an instant. */
export function localDayKey(date: Date): string {
	return dayOfDate(date).toString();
}

/** The calendar day of a local `Date` (its own year, month and day, not UTC's). */
export function dayOfDate(date: Date): CalendarDate {
	return new CalendarDate(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

/** A `Date` for a calendar day at UTC midnight, for formatting in UTC and arithmetic on days. */
export function utcDate(day: CalendarDate): Date {
	return new Date(Date.UTC(day.year, day.month - 1, day.day));
}

/**
 * A calendar day (a text as `writtenDay` reads it, or a `CalendarDate`) in the
 * language's format; the same day in every time zone. `fallback` when it is no day.
 */
export function formatDay(
	value: string | CalendarDate | null | undefined,
	style: DateOptions,
	language: string | null,
	fallback = ''
): string {
	const day = typeof value === 'string' ? writtenDay(value) : (value ?? null);
	if (!day) return fallback;
	return dateFormatter(language, { ...optionsOf(style), timeZone: 'UTC' }).format(utcDate(day));
}

/** The twelve month names, January first ("long", "short" or "narrow"). */
export function monthNames(language: string | null, width: 'long' | 'short' | 'narrow' = 'long'): string[] {
	const format = dateFormatter(language, { month: width, timeZone: 'UTC' });
	return Array.from({ length: 12 }, (_, i) => format.format(new Date(Date.UTC(2024, i, 1))));
}

/** The seven weekday names, Monday first. */
export function weekdayNames(language: string | null, width: 'long' | 'short' | 'narrow' = 'short'): string[] {
	const format = dateFormatter(language, { weekday: width, timeZone: 'UTC' });
	// 1 January 2024 was a Monday.
	return Array.from({ length: 7 }, (_, i) => format.format(new Date(Date.UTC(2024, 0, 1 + i))));
}

/** How long ago, in the catalogue's short texts: "5m ago", "vor 3 Std.", "il y a 2 j"; "Just now" for null. */
export function formatTimeAgo(
	since: { count: number; unit: 'day' | 'hour' | 'minute' } | null,
	translate: (key: string, params?: Record<string, unknown>) => string
): string {
	if (!since) return translate('nav.notifications.timeAgo.justNow');
	const key = { day: 'daysAgo', hour: 'hoursAgo', minute: 'minutesAgo' }[since.unit];
	return translate(`nav.notifications.timeAgo.${key}`, { count: since.count });
}

/** A number in the language's format (decimal sign, grouping). */
export function formatNumber(value: number, language: string | null, options: Intl.NumberFormatOptions = {}): string {
	return numberFormatter(localeTag(language), options).format(value);
}

const signs = new Map<string, { decimal: string; minus: string }>();

function signsOf(tag: string | undefined): { decimal: string; minus: string } {
	const key = tag ?? '';
	let found = signs.get(key);
	if (!found) {
		const parts = numberFormatter(tag, { minimumFractionDigits: 1 }).formatToParts(-1.5);
		found = {
			decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.',
			minus: parts.find((p) => p.type === 'minusSign')?.value ?? '-'
		};
		signs.set(key, found);
	}
	return found;
}

/**
 * A measured value with exactly `digits` decimals in the language's decimal
 * sign and without grouping: 1234.5 in English, 1234,5 in German and French.
 * The digits are those of `toFixed` (1.005 keeps "1.00"), so English reads as
 * it always has; only the signs follow the language. Not finite: as `String` writes it.
 */
export function formatDecimal(value: number, digits: number, language: string | null): string {
	if (!Number.isFinite(value)) return String(value);
	const { decimal, minus } = signsOf(localeTag(language));
	return value.toFixed(digits).replace('-', minus).replace('.', decimal);
}

/**
 * Machine text of a number with exactly `digits` decimals, the same in every
 * language ("12.50"): for SVG, CSS, CSV, file names, logs and values sent on.
 */
export function fixedDigits(value: number, digits: number): string {
	return value.toFixed(digits);
}

/** `value` rounded to `digits` decimals, as a number. */
export function roundTo(value: number, digits: number): number {
	return Number(value.toFixed(digits));
}

/** `amount` in `currency` by the rules of the tag `locale`; plain text when the platform refuses. */
export function formatCurrency(amount: number, currency: string, locale: string, compact = false): string {
	const whole = compact || Number.isInteger(amount);
	try {
		return numberFormatter(locale, {
			style: 'currency',
			currency,
			useGrouping: true,
			...(whole ? { minimumFractionDigits: 0, maximumFractionDigits: 0 } : { maximumFractionDigits: 2 }),
			...(compact ? { notation: 'compact' as const } : {})
		}).format(amount);
	} catch {
		return `${fixedDigits(amount, 2)} ${currency}`;
	}
}

/** The sign the tag `locale` writes for `currency`, or the code when it has none. */
export function currencySymbol(currency: string, locale: string): string {
	try {
		const parts = numberFormatter(locale, { style: 'currency', currency }).formatToParts(0);
		return parts.find((part) => part.type === 'currency')?.value || currency;
	} catch {
		return currency;
	}
}

/**
 * The catalogue key for a count: texts that change with the count keep the
 * wording for one under `<key>_one`, every other count under the key itself.
 */
export function countKey(key: string, count: number): string {
	return count === 1 ? `${key}_one` : key;
}
