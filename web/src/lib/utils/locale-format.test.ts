// Dates and numbers in the page language's own format, by the back end's date rule.
import { describe, expect, it } from 'vitest';
import { fillPlaceholders, lookupText, type MessageCatalogue, type MessageParams } from '$lib/i18n/catalogue';
import { formatDate, formatNumber, formatTimeAgo, localeTag, SYSTEM_LOCALE } from './locale-format';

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
		const system = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' }).format(new Date(NOON));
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

	it('maps Norwegian to Bokmål and knows nothing else', () => {
		expect(localeTag('no')).toBe('nb-NO');
		expect(localeTag('de')).toBe('de-DE');
		expect(localeTag('nb')).toBeUndefined();
		expect(localeTag(null)).toBeUndefined();
	});
});

describe('formatTimeAgo', () => {
	const catalogues = import.meta.glob<MessageCatalogue>('../i18n/locales/*.json', { eager: true, import: 'default' });
	const translateIn = (language: string) => (key: string, params: MessageParams = {}) => {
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

	it.each(['da', 'de', 'en', 'es', 'fr', 'it', 'nl', 'no', 'pl', 'pt', 'sv'])('%s has a short text for every unit', (language) => {
		for (const unit of ['minute', 'hour', 'day'] as const)
			expect(formatTimeAgo({ count: 7, unit }, translateIn(language))).toMatch(/(^|\D)7(\D|$)/);
	});
});
