// Dates and numbers in the page language's own format, by the back end's date rule.
import { describe, expect, it } from 'vitest';
import { fillPlaceholders, lookupText, type MessageCatalogue, type MessageParams } from '$lib/i18n/catalogue';
import { CalendarDate } from '@internationalized/date';
import {
	fixedDigits,
	formatCurrency,
	formatDate,
	formatDay,
	formatDecimal,
	formatNumber,
	formatTimeAgo,
	localeOf,
	localeTag,
	monthNames,
	parseDay,
	roundTo,
	SYSTEM_LOCALE,
	weekdayNames,
	writtenDay
} from './locale-format';

describe('formatDate', () => {
	// Dates are shown in local time: noon UTC is the same day in every zone from UTC-11 to UTC+11.
	const NOON = '2026-12-19T12:00:00Z';
	it.each([
		['en', 'date', '12/19/2026'],
		['de', 'date', '19.12.2026'],
		['fr', 'date', '19/12/2026'],
		['pl', 'date', '19.12.2026'],
		['nl', 'date', '19-12-2026'],
		['sv', 'date', '2026-12-19'],
		['no', 'date', '19.12.2026'],
		['da', 'date', '19.12.2026'],
		['it', 'date', '19/12/2026'],
		['es', 'date', '19/12/2026'],
		['pt', 'date', '19/12/2026'],
		['de', 'mediumDate', '19.12.2026'],
		['fr', 'mediumDate', '19 déc. 2026'],
		['en', 'mediumDate', 'Dec 19, 2026']
	] as const)('%s writes a %s as %s', (language, style, shown) => {
		expect(formatDate(NOON, style, language)).toBe(shown);
	});

	it('reads the value by the back-end date rule and falls back when it cannot', () => {
		// A date-time without zone is UTC, as one with "Z".
		expect(formatDate('2026-12-19T12:00:00', 'date', 'de')).toBe(formatDate(NOON, 'date', 'de'));
		expect(formatDate('not a date', 'date', 'de', 'k. A.')).toBe('k. A.');
		expect(formatDate(undefined, 'date', 'fr')).toBe('');
	});

	it('uses the system format for a language the page does not have, and on request', () => {
		const system = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' }).format(
			new Date(NOON)
		);
		expect(formatDate(NOON, 'date', 'xx')).toBe(system);
		expect(formatDate(NOON, 'date', SYSTEM_LOCALE)).toBe(system);
	});

	it('shows a time with the date in the language, without seconds', () => {
		const shown = formatDate(NOON, 'dateTime', 'de');
		expect(shown).toMatch(/^19\.12\.2026, \d{1,2}:\d{2}$/);
	});
});

describe('formatNumber and localeTag', () => {
	it.each([
		['en', '1,234.5'],
		['de', '1.234,5'],
		['fr', '1\u202f234,5'],
		['pl', '1234,5'],
		['sv', '1\u00a0234,5']
	])('%s writes 1234.5 as %s', (language, shown) => {
		expect(formatNumber(1234.5, language)).toBe(shown);
	});

	it('maps Norwegian to Bokmål, takes a tag with a region as it stands and knows nothing else', () => {
		expect(localeTag('no')).toBe('nb-NO');
		expect(localeTag('de')).toBe('de-DE');
		expect(localeTag('en-GB')).toBe('en-GB');
		expect(localeTag('nb')).toBeUndefined();
		expect(localeTag('not a tag')).toBeUndefined();
		expect(localeTag(null)).toBeUndefined();
		expect(localeOf('fr')).toBe('fr-FR');
		expect(localeOf('xx')).toBe('en-US');
	});
});

describe('formatTimeAgo', () => {
	const catalogues = import.meta.glob<MessageCatalogue>('../i18n/locales/*.json', { eager: true, import: 'default' });
	const translateIn =
		(language: string) =>
		(key: string, params: MessageParams = {}) => {
			const text = lookupText(catalogues[`../i18n/locales/${language}.json`], key);
			if (text === undefined) throw new Error(`${language} has no ${key}`);
			return fillPlaceholders(text, params);
		};

	it.each([
		[null, 'en', 'Just now'],
		[{ count: 5, unit: 'minute' }, 'en', '5m ago'],
		[{ count: 3, unit: 'hour' }, 'en', '3h ago'],
		[{ count: 2, unit: 'day' }, 'en', '2d ago'],
		[{ count: 3, unit: 'hour' }, 'de', 'vor 3 Std.'],
		[{ count: 2, unit: 'day' }, 'fr', 'il y a 2 j'],
		[{ count: 59, unit: 'minute' }, 'it', '59 min fa'],
		[{ count: 4, unit: 'hour' }, 'pl', '4 godz. temu'],
		[{ count: 1, unit: 'day' }, 'sv', 'för 1 d sedan']
	] as const)('%o in %s reads %s', (since, language, shown) => {
		expect(formatTimeAgo(since, translateIn(language))).toBe(shown);
	});

	it.each(['da', 'de', 'en', 'es', 'fr', 'it', 'nl', 'no', 'pl', 'pt', 'sv'])(
		'%s has a short text for every unit',
		(language) => {
			for (const unit of ['minute', 'hour', 'day'] as const)
				expect(formatTimeAgo({ count: 7, unit }, translateIn(language))).toMatch(/(^|\D)7(\D|$)/);
		}
	);
});

describe('the styles screens use, in English, German and French', () => {
	// 09:05 local time on 19 December 2026, so the day and the clock are the same in every zone.
	const MORNING = new Date(2026, 11, 19, 9, 5);
	it.each([
		['en', 'longDate', 'December 19, 2026'],
		['de', 'longDate', '19. Dezember 2026'],
		['fr', 'longDate', '19 décembre 2026'],
		['en', 'dayMonth', 'Dec 19'],
		['de', 'dayMonth', '19. Dez.'],
		['fr', 'dayMonth', '19 déc.'],
		['en', 'monthYear', 'December 2026'],
		['de', 'monthYear', 'Dezember 2026'],
		['fr', 'monthYear', 'décembre 2026'],
		['en', 'time', '9:05 AM'],
		['de', 'time', '9:05'],
		['fr', 'time', '9:05'],
		['fr', 'clock', '09:05'],
		['en', 'clock', '09:05 AM'],
		['de', 'clock', '09:05'],
		['en', 'mediumDateTime', 'Dec 19, 2026, 9:05 AM'],
		['de', 'mediumDateTime', '19.12.2026, 09:05'],
		['fr', 'mediumDateTime', '19 déc. 2026, 09:05'],
		['de', 'shortDateTime', '19.12.26, 09:05'],
		['fr', 'shortDateTime', '19/12/2026 09:05']
	] as const)('%s writes %s as %s', (language, style, shown) => {
		expect(formatDate(MORNING, style, language)).toBe(shown);
	});

	it.each([
		['en', ['Mon', 'Sun'], ['January', 'December']],
		['de', ['Mo', 'So'], ['Januar', 'Dezember']],
		['fr', ['lun.', 'dim.'], ['janvier', 'décembre']]
	])(
		'%s names the weekdays from Monday and the months from January',
		(language, [monday, sunday], [january, december]) => {
			const days = weekdayNames(language, 'short');
			const months = monthNames(language, 'long');
			expect([days.length, days[0], days[6]]).toEqual([7, monday, sunday]);
			expect([months.length, months[0], months[11]]).toEqual([12, january, december]);
		}
	);
});

describe('calendar days', () => {
	it.each([
		['2026-12-19', '2026-12-19'],
		['2024-02-29', '2024-02-29'],
		['2026-02-29', null],
		['2026-13-01', null],
		['2026-1-5', null],
		['2026-12-19T10:00:00Z', null],
		[' 2026-12-19', null],
		['', null],
		[20261219, null],
		[null, null]
	])('parseDay(%j) is %j', (value, day) => {
		expect(parseDay(value)?.toString() ?? null).toBe(day);
	});

	it.each([
		['2026-12-19', '2026-12-19'],
		['2026-12-19T00:00:00Z', '2026-12-19'],
		// The day as written: a zone never moves a birthday to the day before.
		['2026-12-19T23:30:00-05:00', '2026-12-19'],
		['2026-12-19 08:00', '2026-12-19'],
		['2026-12-32T00:00:00', null],
		['2026-12-190', null],
		['Dec 19', null]
	])('writtenDay(%j) is %j', (value, day) => {
		expect(writtenDay(value)?.toString() ?? null).toBe(day);
	});

	it.each([
		['en', 'December 19, 2026'],
		['de', '19. Dezember 2026'],
		['fr', '19 décembre 2026']
	])('a stored day shows as that day in %s, whatever the zone', (language, shown) => {
		expect(formatDay('2026-12-19', 'longDate', language)).toBe(shown);
		expect(formatDay('2026-12-19T00:00:00Z', { dateStyle: 'long' }, language)).toBe(shown);
		expect(formatDay(new CalendarDate(2026, 12, 19), 'longDate', language)).toBe(shown);
	});

	it('gives the fallback for what is no day', () => {
		expect(formatDay('2026-02-30', 'longDate', 'de', '—')).toBe('—');
		expect(formatDay(null, 'longDate', 'de')).toBe('');
	});
});

describe('measured values and machine text', () => {
	it.each([
		[1234.5, 1, 'en', '1234.5'],
		[1234.5, 1, 'de', '1234,5'],
		[1234.5, 1, 'fr', '1234,5'],
		[12.345, 2, 'en', '12.35'],
		[12.345, 2, 'de', '12,35'],
		// The digits of toFixed: English reads exactly as before.
		[1.005, 2, 'en', '1.00'],
		[2.5, 0, 'de', '3'],
		[-0.04, 1, 'en', '-0.0'],
		[-3.25, 1, 'fr', '-3,3'],
		[7, 1, 'fr', '7,0'],
		[Number.NaN, 1, 'de', 'NaN']
	])('%d with %d decimals in %s is %s', (value, digits, language, shown) => {
		expect(formatDecimal(value, digits, language)).toBe(shown);
	});

	it('keeps machine text the same in every language', () => {
		expect(fixedDigits(1234.5, 2)).toBe('1234.50');
		expect(fixedDigits(-0.5, 0)).toBe('-1');
		expect(roundTo(1.4999999, 6)).toBe(1.5);
	});

	it.each([
		[1234.5, 'EUR', 'en-US', '€1,234.50'],
		[1234.5, 'EUR', 'de-DE', '1.234,50\u00a0€'],
		[1234.5, 'EUR', 'fr-FR', '1\u202f234,50\u00a0€'],
		[12.5, 'NOPE', 'de-DE', '12.50 NOPE']
	])('%d %s in %s is %s', (amount, currency, locale, shown) => {
		expect(formatCurrency(amount, currency, locale)).toBe(shown);
	});
});
