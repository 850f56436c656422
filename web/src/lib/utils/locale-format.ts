// Dates and numbers as the page's chosen language writes them. Screens pass the
// current language (`currentLanguage.current`); `SYSTEM_LOCALE` asks for the
// system's own format instead, where a screen shows that on purpose.
import { LOCALE_TAGS, isSupportedLanguage } from '$lib/i18n/languages';
import { parseServerDate } from './server-date';

export const SYSTEM_LOCALE = null;

/** The formatter tag of a page language; the system's default for anything else. */
export function localeTag(language: string | null | undefined): string | undefined {
	return isSupportedLanguage(language) ? LOCALE_TAGS[language] : undefined;
}

export type DateStyle = 'date' | 'dateTime' | 'mediumDate' | 'mediumDateTime';

const DATE_STYLES: Record<DateStyle, Intl.DateTimeFormatOptions> = {
	// The locale's default date: 19.12.2026, 19/12/2026, 12/19/2026.
	date: { year: 'numeric', month: 'numeric', day: 'numeric' },
	dateTime: { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit' },
	mediumDate: { dateStyle: 'medium' },
	mediumDateTime: { dateStyle: 'medium', timeStyle: 'short' }
};

/**
 * A back-end date (read by the one date rule of `parseServerDate`) in the
 * language's format, in local time; `fallback` when it cannot be read.
 */
export function formatDate(value: unknown, style: DateStyle, language: string | null, fallback = ''): string {
	const date = parseServerDate(value);
	if (!date) return fallback;
	return new Intl.DateTimeFormat(localeTag(language), DATE_STYLES[style]).format(date);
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
	return new Intl.NumberFormat(localeTag(language), options).format(value);
}

/**
 * The catalogue key for a count: texts that change with the count keep the
 * wording for one under `<key>_one`, every other count under the key itself.
 */
export function countKey(key: string, count: number): string {
	return count === 1 ? `${key}_one` : key;
}
