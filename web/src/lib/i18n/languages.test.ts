import { describe, expect, it } from 'vitest';
import { chooseStartLanguage, LANGUAGE_CODES, LOCALE_TAGS } from './languages';

describe('chooseStartLanguage', () => {
	it.each([
		['a stored code wins over the browser', 'de', 'fr-FR', 'de'],
		['stored Norwegian', 'no', 'en-US', 'no'],
		['an unknown stored value is ignored', 'xx', 'fr-CA', 'fr'],
		['a stored region tag is not a code', 'de-AT', 'it-IT', 'it'],
		['Austrian German browser', null, 'de-AT', 'de'],
		['Swiss German browser', null, 'de-CH', 'de'],
		['Brazilian Portuguese browser', null, 'pt-BR', 'pt'],
		['a bare code', null, 'sv', 'sv'],
		['Bokmål is not matched to "no"', null, 'nb-NO', 'en'],
		['bare "nb" neither', null, 'nb', 'en'],
		['the comparison is exact', null, 'DE-de', 'en'],
		['an unsupported browser language', null, 'ja-JP', 'en'],
		['nothing known', null, undefined, 'en'],
		['empty values', '', '', 'en']
	])('%s', (_name, stored, browser, expected) => {
		expect(chooseStartLanguage(stored, browser)).toBe(expected);
	});
});

describe('LOCALE_TAGS', () => {
	it('gives Portuguese the tag of Portugal and Norwegian the Bokmål tag', () => {
		expect(LOCALE_TAGS.pt).toBe('pt-PT');
		expect(LOCALE_TAGS.no).toBe('nb-NO');
	});

	it.each(LANGUAGE_CODES)('%s has a tag the platform formatters accept as written', (code) => {
		const tag = LOCALE_TAGS[code];
		expect(Intl.getCanonicalLocales(tag)).toEqual([tag]);
		expect(tag.split('-')[0]).toBe(code === 'no' ? 'nb' : code);
	});
});
