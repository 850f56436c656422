import { describe, expect, it } from 'vitest';
import en from '$lib/i18n/locales/en.json';
import de from '$lib/i18n/locales/de.json';
import { lookupText } from '$lib/i18n/catalogue';
import {
	breedLabel,
	breedOptions,
	coatDot,
	colorLabel,
	colorOptions,
	genderBadgeColor,
	genderDotColor,
	HORSE_BREEDS,
	HORSE_COLORS,
	initials,
	isValidMicrochip,
	isValidUeln,
	normalizeMicrochip,
	normalizeUeln
} from './horse-vocab';

const tEn = (key: string) => lookupText(en, key) ?? key;
const tDe = (key: string) => lookupText(de, key) ?? key;

describe('UELN and microchip', () => {
	it.each([
		['250 001-j1234 5678', '250001J12345678'],
		['250001J123456789', '250001J12345678'],
		['  dé-276 ab ', 'D276AB'],
		['', '']
	])('normalizeUeln(%j) is %j', (typed, kept) => {
		expect(normalizeUeln(typed)).toBe(kept);
	});

	it.each([
		['250001J12345678', true],
		['', false],
		['ABCDEFGHIJKLMNO', false],
		['25000112345678', false],
		['250001j12345678', false]
	])('isValidUeln(%j) is %s', (text, valid) => {
		expect(isValidUeln(text)).toBe(valid);
	});

	it.each([
		['0000 0000 0000 000', '000000000000000', true],
		['1234-5678-9012-3456', '123456789012345', true],
		['12345', '12345', false],
		['abc', '', false]
	])('a pasted microchip %j keeps %j (valid: %s)', (pasted, kept, valid) => {
		expect(normalizeMicrochip(pasted)).toBe(kept);
		expect(isValidMicrochip(kept)).toBe(valid);
	});
});

describe('vocabulary labels and options', () => {
	it('holds 19 colours and 75 breeds, every one with an English label', () => {
		expect(HORSE_COLORS).toHaveLength(19);
		expect(HORSE_BREEDS).toHaveLength(75);
		for (const c of HORSE_COLORS) expect(lookupText(en, `horses.lists.colors.${c}`)).toBeTruthy();
		for (const b of HORSE_BREEDS) expect(lookupText(en, `horses.lists.breeds.${b}`)).toBeTruthy();
	});

	it.each([
		['Cremello', 'Cremello', colorLabel],
		['spotted', 'Spotted (Appaloosa)', colorLabel],
		['', '', colorLabel],
		['lusitano cross', 'Lusitano cross', breedLabel],
		['KWPN', 'KWPN (Dutch Warmblood)', breedLabel],
		['CONNEMARA', 'Connemara', breedLabel]
	])('%j is shown as %j', (value, shown, label) => {
		expect(label(value, tEn)).toBe(shown);
	});

	it.each([
		['Hanoverian', 'Hannoveraner'],
		['hanoverian', 'Hannoveraner'],
		['WELSH PONY', lookupText(de, 'horses.lists.breeds.welsh pony')]
	])('the German list names %j %j', (value, shown) => {
		expect(breedLabel(value, tDe)).toBe(shown);
	});

	it.each([
		['en-US', tEn],
		['de-DE', tDe]
	])('options are sorted by name in %s with "other" last', (locale, t) => {
		for (const list of [colorOptions(t, locale), breedOptions(t, locale)]) {
			const names = list.slice(0, -1).map((o) => o.name);
			expect(names).toEqual([...names].sort(new Intl.Collator(locale).compare));
			expect(list.at(-1)?.value).toBe('other');
			expect(list.filter((o) => o.value === 'other')).toHaveLength(1);
		}
	});
});

describe('dots, badges and initials', () => {
	it.each([
		['Bay', 'halves', ['#7E583C', '#333333']],
		['appaloosa', 'halves', ['#7E583C', '#333333']],
		['other', 'halves', ['#7E583C', '#333333']],
		[undefined, 'plain', ['#CCCCCC']],
		['', 'plain', ['#CCCCCC']],
		['seal brown', 'gradient2', ['#000000', '#7B3F00']],
		['roan', 'gradient3', ['#333333', '#814531', '#EDECEC']],
		['pinto', 'patches', ['#FFFFFF', '#000000']],
		['WHITE', 'plain', ['#FFFFFF']]
	])('coat %j draws %s in %j', (color, style, colors) => {
		expect(coatDot(color)).toEqual({ style, colors });
	});

	it.each([
		['mare', '#F9A8D4', 'pink'],
		['Stallion', '#93C5FD', 'blue'],
		['gelding', '#FDE047', 'yellow'],
		['unknown', '#CCCCCC', null],
		[undefined, '#CCCCCC', null]
	])('gender %j: dot %s, badge %s', (gender, dot, badge) => {
		expect(genderDotColor(gender)).toBe(dot);
		expect(genderBadgeColor(gender)).toBe(badge);
	});

	it.each([
		['anna maria lopez', 'AM'],
		['  ben ', 'B'],
		['', '?'],
		[null, '?']
	])('initials of %j are %j', (name, shown) => {
		expect(initials(name)).toBe(shown);
	});
});
