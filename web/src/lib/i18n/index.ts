// The page's message catalogues: every screen reads its texts from here.
import english from './locales/en.json';
import type { MessageCatalogue } from './catalogue';
import { catalogueLoaders } from './catalogue-loaders';
import { syncLocaleToAccount } from './locale-sync';
import { createCatalogueStores } from './store.svelte';

export const englishCatalogue: MessageCatalogue = english;

const stores = createCatalogueStores({
	english: englishCatalogue,
	loaders: catalogueLoaders,
	reportLocale: syncLocaleToAccount,
	// Hyphenation, the spell checker and screen readers follow the document's language.
	onLanguage: (code) => {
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
export { syncLocaleToAccount, type LocaleUpdate } from './locale-sync';
export { LANGUAGE_STORAGE_KEY, type TranslateFn, type CurrentLanguageStore, type ActiveCatalogue } from './store.svelte';
export { LANGUAGE_FLAGS } from './flags';
