// The flag shown for each language in the language menu.
import type { LanguageCode } from './languages';

export const LANGUAGE_FLAGS: Readonly<Record<LanguageCode, string>> = {
	en: '/images/languages/united-kingdom-usa.png',
	it: '/images/languages/italy.png',
	de: '/images/languages/germany.png',
	fr: '/images/languages/france.png',
	es: '/images/languages/spain.png',
	nl: '/images/languages/netherlands.png',
	pt: '/images/languages/portugal.png',
	sv: '/images/languages/sweden.png',
	pl: '/images/languages/poland.png',
	no: '/images/languages/norway.png',
	da: '/images/languages/danish.png'
};
