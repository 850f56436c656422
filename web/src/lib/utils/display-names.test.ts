// Codes the back end sends are shown as the catalogue's words, and an unknown
// length as unknown, in the page's language.
import { describe, expect, it } from 'vitest';
import en from '$lib/i18n/locales/en.json';
import de from '$lib/i18n/locales/de.json';
import { lookupText, type MessageCatalogue } from '$lib/i18n/catalogue';
import { durationText } from '$lib/components/analyses/analyses-table';
import { directionName, gaitName } from './display-names';

const tr = (catalogue: MessageCatalogue) => (key: string) => lookupText(catalogue, key) ?? key;

describe('display names', () => {
	it.each([
		['right_to_left', en, 'Right to left'],
		['left_to_right', en, 'Left to right'],
		['RIGHT_TO_LEFT', de, 'Von rechts nach links'],
		['sideways', en, 'Unknown'],
		[null, en, '']
	])('direction %j reads %j', (code, catalogue, shown) => {
		expect(directionName(code, tr(catalogue))).toBe(shown);
	});

	it.each([
		['walk', en, 'Walk'],
		['trot', de, 'Trab'],
		['pace', en, 'Unknown'],
		[undefined, en, '']
	])('gait %j reads %j', (code, catalogue, shown) => {
		expect(gaitName(code, tr(catalogue))).toBe(shown);
	});

	it.each([
		[undefined, '–'],
		[null, '–'],
		['', '–'],
		['n/a', '–'],
		[0, '0.00'],
		[12.345, '12.35'],
		['8.5', '8.50']
	])('a video length of %j reads %j', (value, shown) => {
		expect(durationText(value, 'en')).toBe(shown);
	});
});
