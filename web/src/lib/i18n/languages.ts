// The eleven languages of the page, in the order of the language menu.

export const LANGUAGE_CODES = ['en', 'it', 'de', 'fr', 'es', 'nl', 'pt', 'sv', 'pl', 'no', 'da'] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export interface LanguageNames {
	name: string;
	nativeName: string;
}

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

/** Code to display names; iteration order is the menu order. */
export const SUPPORTED_LANGUAGES: Readonly<Record<LanguageCode, LanguageNames>> = {
	en: { name: 'English', nativeName: 'English' },
	it: { name: 'Italian', nativeName: 'Italiano' },
	de: { name: 'German', nativeName: 'Deutsch' },
	fr: { name: 'French', nativeName: 'Français' },
	es: { name: 'Spanish', nativeName: 'Español' },
	nl: { name: 'Dutch', nativeName: 'Nederlands' },
	pt: { name: 'Portuguese', nativeName: 'Português' },
	sv: { name: 'Swedish', nativeName: 'Svenska' },
	pl: { name: 'Polish', nativeName: 'Polski' },
	no: { name: 'Norwegian', nativeName: 'Norsk' },
	da: { name: 'Danish', nativeName: 'Dansk' }
};

/**
 * Tags for the platform's date, number and list formatters. Norwegian is
 * Bokmål ("nb-NO"): formatters know no "no" locale of their own.
 */
export const LOCALE_TAGS: Readonly<Record<LanguageCode, string>> = {
	en: 'en-US',
	it: 'it-IT',
	de: 'de-DE',
	fr: 'fr-FR',
	es: 'es-ES',
	nl: 'nl-NL',
	pt: 'pt-PT',
	sv: 'sv-SE',
	pl: 'pl-PL',
	no: 'nb-NO',
	da: 'da-DK'
};

export function isSupportedLanguage(code: unknown): code is LanguageCode {
	return typeof code === 'string' && (LANGUAGE_CODES as readonly string[]).includes(code);
}

/**
 * The language the page starts in: the stored choice when it is one of ours,
 * else the browser language cut at its first "-" (exact match only, so "nb"
 * is not Norwegian), else English.
 */
export function chooseStartLanguage(
	stored: string | null | undefined,
	browserLanguage: string | null | undefined
): LanguageCode {
	if (isSupportedLanguage(stored)) return stored;
	const primary = (browserLanguage ?? '').split('-')[0];
	if (isSupportedLanguage(primary)) return primary;
	return DEFAULT_LANGUAGE;
}
