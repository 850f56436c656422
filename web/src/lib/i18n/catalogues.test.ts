// Every translated catalogue in locales/ must follow the English one: the same
// keys (less the administrators' screens, which stay English), the same
// placeholders, no empty text.
import { describe, expect, it } from 'vitest';
import english from './locales/en.json';
import { catalogueKeys, lookupText, placeholderNames, type MessageCatalogue } from './catalogue';
import { catalogueLoaders } from './catalogue-loaders';
import { isSupportedLanguage } from './languages';

const translated = Object.entries(
	import.meta.glob<MessageCatalogue>(['./locales/*.json', '!./locales/en.json'], { eager: true, import: 'default' })
).map(([path, catalogue]) => [path.replace(/^.*\/(\w+)\.json$/, '$1'), catalogue] as const);

// Of the result page's administrator panel only these texts are translated.
const TRANSLATED_ADMIN_RESULT = new Set(
	[
		'title',
		'original',
		'edited',
		'download',
		'replace',
		'restore',
		'confirmReplace',
		'confirmRestore',
		'done',
		'downloaded',
		'invalid',
		'failed',
		'reanalyze',
		'confirmReanalyze',
		'reanalyzeStarted',
		'noOriginal'
	].map((name) => `adminResult.${name}`)
);

function staysEnglish(key: string): boolean {
	if (key.startsWith('horseSelect.') || key.startsWith('pointsEditor.')) return true;
	return key.startsWith('adminResult.') && !TRANSLATED_ADMIN_RESULT.has(key);
}

// Texts that only the Italian catalogue has.
const ONLY_IN: Record<string, string[]> = {
	it: [
		...['right_front', 'left_front', 'right_hind', 'left_hind', 'both_front', 'both_hind', 'all', 'both'].map(
			(leg) => `analysisDetails.legs.${leg}`
		),
		'analysisDetails.noHeadBobbingDetectedDesc',
		...['title', 'description', 'tip1', 'tip2', 'tip3'].map((name) => `help.accountSettings.notifications.${name}`),
		'errors.imageLoadFailed'
	]
};

const englishKeys = catalogueKeys(english);
const requiredKeys = englishKeys.filter((key) => !staysEnglish(key));

describe('the English catalogue', () => {
	it('keeps the administrators’ texts apart from the 2,943 every language translates', () => {
		expect(englishKeys).toHaveLength(3095);
		expect(requiredKeys).toHaveLength(2943);
	});

	it('holds single-line, non-empty texts with well-formed placeholders', () => {
		for (const key of englishKeys) {
			const text = lookupText(english, key)!;
			expect.soft(text.trim(), key).not.toBe('');
			expect.soft(text, key).not.toMatch(/[\r\n]/);
			expect.soft(text.replace(/\{[A-Za-z0-9_]+\}/g, ''), key).not.toMatch(/[{}]/);
		}
	});

	it('has no text for the keys other languages add', () => {
		for (const key of Object.values(ONLY_IN).flat()) expect(lookupText(english, key), key).toBeUndefined();
	});
});

describe.each(translated)('the %s catalogue', (code, catalogue) => {
	const keys = catalogueKeys(catalogue);
	const expected = [...requiredKeys, ...(ONLY_IN[code] ?? [])];

	it('is one of the page languages and loads through the lazy loader', async () => {
		expect(isSupportedLanguage(code)).toBe(true);
		expect(((await catalogueLoaders[code]()) as { default: unknown }).default).toEqual(catalogue);
	});

	it('has exactly the keys it must translate', () => {
		const present = new Set(keys);
		const wanted = new Set(expected);
		expect
			.soft(
				expected.filter((key) => !present.has(key)),
				'missing keys'
			)
			.toEqual([]);
		expect
			.soft(
				keys.filter((key) => !wanted.has(key)),
				'keys that must not be there'
			)
			.toEqual([]);
	});

	it('keeps the placeholders of English and leaves no text empty', () => {
		for (const key of keys) {
			const text = lookupText(catalogue, key);
			expect.soft(typeof text === 'string' && text.trim() !== '', `${key} is empty`).toBe(true);
			const source = lookupText(english, key);
			if (text !== undefined && source !== undefined) {
				expect.soft(placeholderNames(text), key).toEqual(placeholderNames(source));
			}
		}
	});
});

describe('texts about where a video is kept', () => {
	// The app runs on a computer: the videos it keeps are on "this device", never "this phone".
	const KEYS = [
		'keptVideos.keptToast',
		'keptVideos.notFound',
		'keptVideos.confirmDeleteDesc',
		'keptVideos.listHint',
		'analysisBusy.unsentAlertDesc',
		'analysisBusy.unsentElsewhereDesc',
		'analyses.queuedHint'
	];
	const PHONE = /phone|Handy|telefon|teléfono|téléphone|telemóvel/i;
	it.each([['en', english as MessageCatalogue] as const, ...translated])(
		'%s names no phone',
		(_language, catalogue) => {
			for (const key of KEYS) expect.soft(lookupText(catalogue, key), key).not.toMatch(PHONE);
		}
	);
});
