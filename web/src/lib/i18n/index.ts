// The page's message catalogues: every screen reads its texts from here.
import english from './locales/en.json';
import type { MessageCatalogue } from './catalogue';
import { catalogueLoaders } from './catalogue-loaders';
import { createCatalogueStores } from './store.svelte';

export const englishCatalogue: MessageCatalogue = english;

type LocaleReport = (force: boolean) => Promise<void>;

// The account's side of a language switch, which goes through the API client
// (above this module); the page's wiring (src/lib/wiring.ts) hands it over.
let reportLocale: LocaleReport | null = null;

/** What a switch the user made tells the back end. */
export function provideLocaleReport(report: LocaleReport): void {
	reportLocale = report;
}

const stores = createCatalogueStores({
	english: englishCatalogue,
	loaders: catalogueLoaders,
	reportLocale: async (force: boolean) => {
		if (!reportLocale) throw new Error('The language switch is not joined to the account yet.');
		await reportLocale(force);
	},
	// Hyphenation, the spell checker and screen readers follow the document's language.
	onLanguage: (code: string) => {
		if (typeof document !== 'undefined') document.documentElement.lang = code;
	}
});

export const { currentLanguage, activeCatalogue, t, useTranslation, loadCatalogue } = stores;

void stores.start();

export {
	SUPPORTED_LANGUAGES,
	LOCALE_TAGS,
	LANGUAGE_CODES,
	DEFAULT_LANGUAGE,
	isSupportedLanguage,
	type LanguageCode,
	type LanguageNames
} from './languages';
export { lookupText, fillPlaceholders, type MessageCatalogue, type MessageParams } from './catalogue';
export {
	LANGUAGE_STORAGE_KEY,
	type TranslateFn,
	type CurrentLanguageStore,
	type ActiveCatalogue
} from './store.svelte';
export { LANGUAGE_FLAGS } from './flags';
