// The language stores: which language is current, its merged catalogue, and the
// translation functions screens read through. Built by a factory so tests can
// give it their own catalogue modules.
import { fillPlaceholders, lookupText, mergeCatalogues, type MessageCatalogue, type MessageParams } from './catalogue';
import { chooseStartLanguage, DEFAULT_LANGUAGE, isSupportedLanguage } from './languages';

/** Local storage key of the language the user chose last (the boot splash reads it too). */
export const LANGUAGE_STORAGE_KEY = 'velmora-language';

/** Loads one language's catalogue module (its default export, or the module itself). */
export type CatalogueLoader = () => Promise<unknown>;

export interface CatalogueStoreOptions {
	english: MessageCatalogue;
	/** By language code; a code without a loader cannot be loaded. */
	loaders: Readonly<Record<string, CatalogueLoader | undefined>>;
	/** Tells the back end the locale after a switch the user made. */
	reportLocale: (force: boolean) => Promise<void>;
	/** Told the language at once and after every change of it. */
	onLanguage?: (code: string) => void;
}

export interface CurrentLanguageStore {
	/** The language whose texts are shown. */
	readonly current: string;
	/** Stores the choice, then switches to it (and reports it) once its catalogue is in. */
	set(code: string): void;
}

export interface ActiveCatalogue {
	/** The current language's catalogue, merged over English. */
	readonly current: MessageCatalogue;
}

export type TranslateFn = (key: string, params?: MessageParams) => string;

export function readStoredLanguage(): string | null {
	try {
		return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
	} catch {
		return null;
	}
}

function storeLanguage(code: string): void {
	try {
		globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, code);
	} catch {
		// A page without storage still switches; the choice just does not outlive it.
	}
}

function browserLanguage(): string | undefined {
	return globalThis.navigator?.language;
}

export function createCatalogueStores(options: CatalogueStoreOptions) {
	const { english, loaders, reportLocale, onLanguage } = options;
	const cache = new Map<string, Promise<MessageCatalogue>>([['en', Promise.resolve(english)]]);
	let language = $state<string>(DEFAULT_LANGUAGE);
	let catalogue = $state.raw<MessageCatalogue>(english);
	let requests = 0;
	onLanguage?.(DEFAULT_LANGUAGE);

	function setLanguage(code: string): void {
		if (code === language) return;
		language = code;
		onLanguage?.(code);
	}

	function loadCatalogue(code: string): Promise<MessageCatalogue> {
		const cached = cache.get(code);
		if (cached) return cached;
		const loader = isSupportedLanguage(code) ? loaders[code] : undefined;
		if (!loader) return Promise.reject(new Error(`No catalogue for language '${code}'`));
		const loading = loader().then((module) => {
			const exported = (module as { default?: unknown } | null)?.default ?? module;
			return mergeCatalogues(english, exported) as MessageCatalogue;
		});
		cache.set(code, loading);
		// A failed load is tried again the next time the language is asked for.
		loading.catch(() => {
			if (cache.get(code) === loading) cache.delete(code);
		});
		return loading;
	}

	/** Switches once the catalogue is in; only the newest request may change anything. */
	async function applyLanguage(code: string, tellAccount: boolean): Promise<void> {
		const request = ++requests;
		try {
			const loaded = await loadCatalogue(code);
			if (request !== requests) return;
			catalogue = loaded;
			setLanguage(code);
			if (tellAccount) void reportLocale(true);
		} catch (error) {
			if (request !== requests) return;
			console.error(`Failed to load language '${code}', using English`, error);
			catalogue = english;
			setLanguage(DEFAULT_LANGUAGE);
		}
	}

	const currentLanguage: CurrentLanguageStore = {
		get current() {
			return language;
		},
		set(code: string) {
			storeLanguage(code);
			void applyLanguage(code, true);
		}
	};

	const activeCatalogue: ActiveCatalogue = {
		get current() {
			return catalogue;
		}
	};

	/** Reads the catalogue as it is now: in markup and effects it follows every switch. */
	const t: TranslateFn = (key: string, params: MessageParams = {}) => {
		const text = lookupText(catalogue, key);
		if (text === undefined) return key;
		let result = text;
		for (const [name, value] of Object.entries(params)) {
			result = result.split(`{${name}}`).join(String(value));
		}
		return result;
	};

	/**
	 * For components, called during set-up. Falls back to English itself and
	 * warns about keys no catalogue has, so missing texts show up in the console.
	 */
	function useTranslation(): { t: TranslateFn } {
		return {
			t(key: string, params?: MessageParams): string {
				const text = lookupText(catalogue, key) ?? lookupText(english, key);
				if (text === undefined) {
					console.warn(`Translation key not found: ${key}`);
					return key;
				}
				return params ? fillPlaceholders(text, params) : text;
			}
		};
	}

	/** The start-up choice; called once when the stores are created for the page. */
	function start(): Promise<void> {
		const code = chooseStartLanguage(readStoredLanguage(), browserLanguage());
		setLanguage(code);
		if (code === DEFAULT_LANGUAGE) return Promise.resolve();
		// Until the catalogue is in, English is served under the chosen code.
		return applyLanguage(code, false);
	}

	return { currentLanguage, activeCatalogue, t, useTranslation, loadCatalogue, applyLanguage, start };
}

export type CatalogueStores = ReturnType<typeof createCatalogueStores>;
