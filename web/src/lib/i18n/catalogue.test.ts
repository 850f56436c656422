import { describe, expect, it } from 'vitest';
import { catalogueKeys, fillPlaceholders, lookupText, mergeCatalogues, placeholderNames } from './catalogue';

const catalogue = {
	language: 'Select Language',
	guideTour: { title: 'Tour', stepProgress: 'Step {current} of {total}', nested: { deep: 'Deep' } }
};

describe('lookupText', () => {
	it.each([
		['a top-level text', 'language', 'Select Language'],
		['a nested text', 'guideTour.stepProgress', 'Step {current} of {total}'],
		['a deeper text', 'guideTour.nested.deep', 'Deep'],
		['a group', 'guideTour', undefined],
		['an inner group', 'guideTour.nested', undefined],
		['a missing key', 'guideTour.missing', undefined],
		['a path through a text', 'language.more', undefined],
		['an inherited property name', 'guideTour.toString', undefined],
		['the empty key', '', undefined]
	])('%s', (_name, key, expected) => {
		expect(lookupText(catalogue, key)).toBe(expected);
	});
});

describe('fillPlaceholders', () => {
	it.each([
		['both values', 'Step {current} of {total}', { current: 2, total: 11 }, 'Step 2 of 11'],
		['every occurrence', '{n} and {n}', { n: 'x' }, 'x and x'],
		['an unnamed placeholder stays', 'Step {current} of {total}', { current: 2 }, 'Step 2 of {total}'],
		['extra params are ignored', 'Hello', { name: 'Ada' }, 'Hello'],
		['values become strings', '{a}/{b}/{c}', { a: 0, b: false, c: null }, '0/false/null'],
		['underscores and digits in names', '{leg_2}', { leg_2: 'LF' }, 'LF'],
		['braces without a name stay', '{} {a-b}', { '': 1, 'a-b': 2 }, '{} {a-b}']
	])('%s', (_name, text, params, expected) => {
		expect(fillPlaceholders(text, params)).toBe(expected);
	});
});

it('placeholderNames lists each name once, sorted', () => {
	expect(placeholderNames('{b} {a} {b} {not-one}')).toEqual(['a', 'b']);
});

describe('mergeCatalogues', () => {
	const english = { a: 'A', group: { b: 'B', c: 'C' }, admin: { x: 'X' } };

	it('keeps every English key and replaces the translated texts', () => {
		const merged = mergeCatalogues(english, { group: { b: 'Bee' }, onlyHere: 'Solo' });
		expect(merged).toEqual({ a: 'A', group: { b: 'Bee', c: 'C' }, admin: { x: 'X' }, onlyHere: 'Solo' });
	});

	it('falls back to English for null members and leaves its inputs alone', () => {
		const override = { a: null, group: null };
		expect(mergeCatalogues(english, override)).toEqual(english);
		expect(override).toEqual({ a: null, group: null });
		expect(english.group).toEqual({ b: 'B', c: 'C' });
	});

	it('treats arrays as leaves', () => {
		expect(mergeCatalogues({ a: ['x'] }, { a: ['y', 'z'] })).toEqual({ a: ['y', 'z'] });
	});
});

it('catalogueKeys lists text keys in catalogue order', () => {
	expect(catalogueKeys(catalogue)).toEqual([
		'language',
		'guideTour.title',
		'guideTour.stepProgress',
		'guideTour.nested.deep'
	]);
});
