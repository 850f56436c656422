import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createCatalogueStores, LANGUAGE_STORAGE_KEY, type CatalogueLoader } from './store.svelte';

const english = {
	language: 'Select Language',
	guideTour: { title: 'Getting Started', stepProgress: 'Step {current} of {total}' },
	pointsEditor: { loading: 'Preparing the frames…' }
};
const german = { language: 'Sprache auswählen', guideTour: { stepProgress: 'Schritt {current} von {total}' } };
const danish = { language: 'Vælg sprog', guideTour: { stepProgress: 'Trin {current} af {total}' } };
const italian = { language: 'Seleziona la lingua', analysisDetails: { legs: { right_front: 'anteriore destro' } } };

interface Deferred {
	resolve: (module: unknown) => void;
	reject: (error: unknown) => void;
}

/** A loader whose module arrives only when the test says so. */
function deferredLoader() {
	const pending: Deferred[] = [];
	const load = vi.fn<CatalogueLoader>(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
	return { load, pending };
}

function stores(loaders: Record<string, CatalogueLoader> = {}) {
	const reportLocale = vi.fn(() => Promise.resolve());
	const created = createCatalogueStores({
		english,
		loaders: {
			de: async () => ({ default: german }),
			da: async () => danish,
			it: async () => ({ default: italian }),
			...loaders
		},
		reportLocale
	});
	return { ...created, reportLocale };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
	localStorage.clear();
});

afterEach(() => {
	vi.restoreAllMocks();
});

describe('t', () => {
	it.each([
		['a text with its values', 'guideTour.stepProgress', { current: 2, total: 11 }, 'Step 2 of 11'],
		['a text without params keeps its placeholders', 'guideTour.stepProgress', undefined, 'Step {current} of {total}'],
		['a group answers its key', 'guideTour', undefined, 'guideTour'],
		['a missing key answers itself', 'guideTour.nothing', { current: 1 }, 'guideTour.nothing'],
		['params that name no placeholder are ignored', 'language', { current: 1 }, 'Select Language']
	])('%s', (_name, key, params, expected) => {
		const warn = vi.spyOn(console, 'warn');
		expect(stores().t(key, params)).toBe(expected);
		expect(warn).not.toHaveBeenCalled();
	});

	it.each([
		['de', 'Schritt 2 von 11'],
		['da', 'Trin 2 af 11']
	])('fills the same placeholders in %s', async (code, expected) => {
		const s = stores();
		s.currentLanguage.set(code);
		await settle();
		expect(s.t('guideTour.stepProgress', { current: 2, total: 11 })).toBe(expected);
	});

	it('serves English for untranslated keys and keeps keys only a language has', async () => {
		const s = stores();
		s.currentLanguage.set('it');
		await settle();
		const t = s.t;
		expect(t('language')).toBe('Seleziona la lingua');
		expect(t('pointsEditor.loading')).toBe('Preparing the frames…');
		expect(t('analysisDetails.legs.right_front')).toBe('anteriore destro');
		s.currentLanguage.set('de');
		await settle();
		expect(s.t('analysisDetails.legs.right_front')).toBe('analysisDetails.legs.right_front');
	});
});

describe('useTranslation', () => {
	it('follows the current language and fills placeholders', async () => {
		const s = stores();
		const { t } = s.useTranslation();
		expect(t('guideTour.stepProgress', { current: 3, total: 11 })).toBe('Step 3 of 11');
		s.currentLanguage.set('de');
		await settle();
		expect(t('guideTour.stepProgress', { current: 3 })).toBe('Schritt 3 von {total}');
	});

	it('warns about a key no catalogue has and answers the key', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const { t } = stores().useTranslation();
		expect(t('guideTour')).toBe('guideTour');
		expect(t('no.such.key')).toBe('no.such.key');
		expect(warn.mock.calls).toEqual([
			['Translation key not found: guideTour'],
			['Translation key not found: no.such.key']
		]);
	});
});

describe('switching the language', () => {
	it('stores the choice at once and switches when the catalogue is in, reporting it', async () => {
		const de = deferredLoader();
		const s = stores({ de: de.load });
		s.currentLanguage.set('de');
		expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('de');
		expect(s.currentLanguage.current).toBe('en');
		expect(s.reportLocale).not.toHaveBeenCalled();

		de.pending[0].resolve({ default: german });
		await settle();
		expect(s.currentLanguage.current).toBe('de');
		expect(s.activeCatalogue.current.language).toBe('Sprache auswählen');
		expect(s.reportLocale).toHaveBeenCalledExactlyOnceWith(true);
	});

	it.each(['success', 'failure'])('ignores a slower earlier load (%s of Italian arriving last)', async (outcome) => {
		const italianLoad = deferredLoader();
		const de = deferredLoader();
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const s = stores({ it: italianLoad.load, de: de.load });
		s.currentLanguage.set('it');
		s.currentLanguage.set('de');
		de.pending[0].resolve({ default: german });
		await settle();
		if (outcome === 'success') italianLoad.pending[0].resolve({ default: italian });
		else italianLoad.pending[0].reject(new Error('offline'));
		await settle();

		expect(s.currentLanguage.current).toBe('de');
		expect(s.activeCatalogue.current.language).toBe('Sprache auswählen');
		expect(error).not.toHaveBeenCalled();
		expect(s.reportLocale).toHaveBeenCalledTimes(1);
	});

	it('shows English when a catalogue cannot be loaded, keeps the choice and tries again next time', async () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const failure = new Error('network down');
		const load = vi.fn<CatalogueLoader>().mockRejectedValueOnce(failure).mockResolvedValue({ default: german });
		const s = stores({ de: load });
		s.currentLanguage.set('de');
		await settle();
		expect(s.currentLanguage.current).toBe('en');
		expect(s.activeCatalogue.current).toBe(english);
		expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('de');
		expect(error).toHaveBeenCalledExactlyOnceWith("Failed to load language 'de', using English", failure);
		expect(s.reportLocale).not.toHaveBeenCalled();

		s.currentLanguage.set('de');
		await settle();
		expect(s.currentLanguage.current).toBe('de');
		expect(load).toHaveBeenCalledTimes(2);
	});

	it('loads each language once and switches back without loading', async () => {
		const load = vi.fn<CatalogueLoader>(async () => ({ default: german }));
		const s = stores({ de: load });
		for (const code of ['de', 'en', 'de']) {
			s.currentLanguage.set(code);
			await settle();
			expect(s.currentLanguage.current).toBe(code);
		}
		expect(load).toHaveBeenCalledTimes(1);
		expect(s.reportLocale).toHaveBeenCalledTimes(3);
	});

	it.each(['xx', 'nb', 'sv'])('treats "%s" (no loadable catalogue) as a failed load', async (code) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const s = stores();
		s.currentLanguage.set('de');
		await settle();
		s.currentLanguage.set(code);
		await settle();
		expect(s.currentLanguage.current).toBe('en');
		expect(s.t('language')).toBe('Select Language');
		expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(code);
	});
});

describe('start-up', () => {
	it('takes the stored language at once, serves English until it is loaded, and does not report', async () => {
		localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
		const de = deferredLoader();
		const s = stores({ de: de.load });
		void s.start();
		expect(s.currentLanguage.current).toBe('de');
		expect(s.t('language')).toBe('Select Language');
		de.pending[0].resolve({ default: german });
		await settle();
		expect(s.t('language')).toBe('Sprache auswählen');
		expect(s.reportLocale).not.toHaveBeenCalled();
	});

	it('follows the browser language when nothing usable is stored', async () => {
		localStorage.setItem(LANGUAGE_STORAGE_KEY, 'klingon');
		vi.spyOn(navigator, 'language', 'get').mockReturnValue('da-DK');
		const s = stores();
		await s.start();
		expect(s.currentLanguage.current).toBe('da');
		expect(s.t('language')).toBe('Vælg sprog');
	});

	it('falls back to English when the stored language fails to load, keeping it for the next start', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		localStorage.setItem(LANGUAGE_STORAGE_KEY, 'fr');
		const s = stores();
		await s.start();
		expect(s.currentLanguage.current).toBe('en');
		expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('fr');
	});
});
