// The account's currency for diary prices and expenses: one store for the page.
// The choice lives in two places, the preferences file (so it is there at once
// on the next start) and the account (so it follows the user to other devices);
// until either names one, a guess from the system's region and the interface
// language stands in. Reads and saves fail silently: the guess stays in use.
import { apiRequest } from '$lib/api/client';
import { advancedCache } from '$lib/cache/advanced-cache';
import { locale as systemLocale } from '$lib/host/os';
import { currentLanguage } from '$lib/i18n';
import { currencySymbol, formatCurrency, localeOf } from '$lib/utils/locale-format';
import { appPreferences } from '$lib/preferences/app-preferences';
import { getUserProfile, USER_PROFILE_CACHE_KEY } from '$lib/services/users';

/** ISO 4217 codes the page offers and accepts. */
export const KNOWN_CURRENCIES: readonly string[] = Object.freeze([
	'AED',
	'AFN',
	'ALL',
	'AMD',
	'ANG',
	'AOA',
	'ARS',
	'AUD',
	'AWG',
	'AZN',
	'BAM',
	'BBD',
	'BDT',
	'BGN',
	'BHD',
	'BIF',
	'BMD',
	'BND',
	'BOB',
	'BRL',
	'BSD',
	'BTN',
	'BWP',
	'BYN',
	'BZD',
	'CAD',
	'CDF',
	'CHF',
	'CLP',
	'CNY',
	'COP',
	'CRC',
	'CUP',
	'CVE',
	'CZK',
	'DJF',
	'DKK',
	'DOP',
	'DZD',
	'EGP',
	'ERN',
	'ETB',
	'EUR',
	'FJD',
	'FKP',
	'GBP',
	'GEL',
	'GHS',
	'GIP',
	'GMD',
	'GNF',
	'GTQ',
	'GYD',
	'HKD',
	'HNL',
	'HTG',
	'HUF',
	'IDR',
	'ILS',
	'INR',
	'IQD',
	'IRR',
	'ISK',
	'JMD',
	'JOD',
	'JPY',
	'KES',
	'KGS',
	'KHR',
	'KMF',
	'KPW',
	'KRW',
	'KWD',
	'KYD',
	'KZT',
	'LAK',
	'LBP',
	'LKR',
	'LRD',
	'LSL',
	'LYD',
	'MAD',
	'MDL',
	'MGA',
	'MKD',
	'MMK',
	'MNT',
	'MOP',
	'MRU',
	'MUR',
	'MVR',
	'MWK',
	'MXN',
	'MYR',
	'MZN',
	'NAD',
	'NGN',
	'NIO',
	'NOK',
	'NPR',
	'NZD',
	'OMR',
	'PAB',
	'PEN',
	'PGK',
	'PHP',
	'PKR',
	'PLN',
	'PYG',
	'QAR',
	'RON',
	'RSD',
	'RUB',
	'RWF',
	'SAR',
	'SBD',
	'SCR',
	'SDG',
	'SEK',
	'SGD',
	'SHP',
	'SLE',
	'SOS',
	'SRD',
	'SSP',
	'STN',
	'SVC',
	'SYP',
	'SZL',
	'THB',
	'TJS',
	'TMT',
	'TND',
	'TOP',
	'TRY',
	'TTD',
	'TWD',
	'TZS',
	'UAH',
	'UGX',
	'USD',
	'UYU',
	'UZS',
	'VES',
	'VND',
	'VUV',
	'WST',
	'XAF',
	'XCD',
	'XCG',
	'XOF',
	'XPF',
	'YER',
	'ZAR',
	'ZMW',
	'ZWG'
]);

/** Offered first, in this order, after the current code. */
export const COMMON_CURRENCIES: readonly string[] = Object.freeze([
	'EUR',
	'GBP',
	'USD',
	'CHF',
	'DKK',
	'NOK',
	'SEK',
	'PLN',
	'CAD',
	'AUD'
]);

function byRegion(groups: Record<string, string[]>, own: Record<string, string>): Readonly<Record<string, string>> {
	const table: Record<string, string> = { ...own };
	for (const [currency, regions] of Object.entries(groups)) for (const region of regions) table[region] = currency;
	return Object.freeze(table);
}

/** ISO 3166 two-letter region to the currency used there. */
export const CURRENCY_BY_REGION = byRegion(
	{
		EUR: [
			'AT',
			'BE',
			'CY',
			'DE',
			'EE',
			'ES',
			'FI',
			'FR',
			'GR',
			'HR',
			'IE',
			'IT',
			'LT',
			'LU',
			'LV',
			'MT',
			'NL',
			'PT',
			'SI',
			'SK',
			'MC',
			'SM',
			'VA',
			'AD',
			'ME',
			'XK',
			'BG'
		],
		GBP: ['GB', 'GG', 'JE', 'IM'],
		USD: ['US', 'PR', 'EC', 'SV', 'PA'],
		CHF: ['CH', 'LI'],
		DKK: ['DK', 'GL', 'FO']
	},
	{
		NO: 'NOK',
		SE: 'SEK',
		PL: 'PLN',
		CA: 'CAD',
		AU: 'AUD',
		NZ: 'NZD',
		CZ: 'CZK',
		HU: 'HUF',
		RO: 'RON',
		IS: 'ISK',
		TR: 'TRY',
		RS: 'RSD',
		BA: 'BAM',
		MK: 'MKD',
		AL: 'ALL',
		MD: 'MDL',
		UA: 'UAH',
		BY: 'BYN',
		RU: 'RUB',
		GE: 'GEL',
		AM: 'AMD',
		AZ: 'AZN',
		KZ: 'KZT',
		IL: 'ILS',
		AE: 'AED',
		SA: 'SAR',
		QA: 'QAR',
		KW: 'KWD',
		BH: 'BHD',
		OM: 'OMR',
		JO: 'JOD',
		LB: 'LBP',
		EG: 'EGP',
		MA: 'MAD',
		TN: 'TND',
		DZ: 'DZD',
		ZA: 'ZAR',
		NA: 'NAD',
		BW: 'BWP',
		KE: 'KES',
		NG: 'NGN',
		GH: 'GHS',
		IN: 'INR',
		PK: 'PKR',
		LK: 'LKR',
		BD: 'BDT',
		NP: 'NPR',
		CN: 'CNY',
		HK: 'HKD',
		MO: 'MOP',
		TW: 'TWD',
		JP: 'JPY',
		KR: 'KRW',
		SG: 'SGD',
		MY: 'MYR',
		TH: 'THB',
		ID: 'IDR',
		PH: 'PHP',
		VN: 'VND',
		MN: 'MNT',
		BR: 'BRL',
		AR: 'ARS',
		CL: 'CLP',
		UY: 'UYU',
		PY: 'PYG',
		BO: 'BOB',
		PE: 'PEN',
		CO: 'COP',
		VE: 'VES',
		MX: 'MXN',
		CR: 'CRC',
		GT: 'GTQ',
		HN: 'HNL',
		NI: 'NIO',
		DO: 'DOP',
		JM: 'JMD',
		TT: 'TTD',
		BB: 'BBD',
		BS: 'BSD',
		BM: 'BMD',
		KY: 'KYD',
		FJ: 'FJD',
		UZ: 'UZS',
		KG: 'KGS'
	}
);

/** Interface language to the currency guessed when the region tells nothing. */
export const CURRENCY_BY_LANGUAGE: Readonly<Record<string, string>> = Object.freeze({
	it: 'EUR',
	de: 'EUR',
	fr: 'EUR',
	es: 'EUR',
	nl: 'EUR',
	pt: 'EUR',
	en: 'EUR',
	da: 'DKK',
	no: 'NOK',
	sv: 'SEK',
	pl: 'PLN'
});

const FALLBACK_CURRENCY = 'EUR';

export interface CurrencyOption {
	code: string;
	label: string;
}

export interface CurrencyOptions {
	common: CurrencyOption[];
	others: CurrencyOption[];
}

export interface FormatOptions {
	/** The code to show; unknown or missing: the account's current one. */
	currency?: string | null;
	/** Short form ("€1.5K"), never with decimals. */
	compact?: boolean;
}

export interface CurrencyState {
	chosen: string | null;
	region: string | null;
	language: string;
	loaded: boolean;
	accountHasNone: boolean;
	current: string;
	locale: string;
}

export function isKnownCurrency(code: unknown): code is string {
	return typeof code === 'string' && KNOWN_CURRENCIES.includes(code);
}

/** The region of a locale tag: the first subtag after the language of exactly two letters, upper-cased. */
export function regionOf(tag: string | null | undefined): string | null {
	const subtags = (tag ?? '').split(/[-_]/).slice(1);
	const region = subtags.find((part) => /^[A-Za-z]{2}$/.test(part));
	return region ? region.toUpperCase() : null;
}

/** The code in force: the choice, else the region's, else the language's, else EUR. */
export function currencyFor(chosen: string | null, region: string | null, language: string): string {
	if (chosen) return chosen;
	const ofRegion = region ? CURRENCY_BY_REGION[region] : undefined;
	if (isKnownCurrency(ofRegion)) return ofRegion;
	return CURRENCY_BY_LANGUAGE[language] ?? FALLBACK_CURRENCY;
}

export function localeFor(language: string): string {
	return localeOf(language);
}

function currencyNames(locale: string): (code: string) => string | undefined {
	try {
		const names = new Intl.DisplayNames([locale], { type: 'currency', fallback: 'none' });
		return (code) => {
			try {
				return names.of(code) || undefined;
			} catch {
				return undefined;
			}
		};
	} catch {
		return () => undefined;
	}
}

/** The current code and the common ones first, then every other known code by its name in `locale`. */
export function currencyOptions(current: string, locale: string): CurrencyOptions {
	const nameOf = currencyNames(locale);
	const option = (code: string): CurrencyOption => {
		const name = nameOf(code);
		return { code, label: name && name !== code ? `${code} · ${name}` : code };
	};
	const common = [...new Set([current, ...COMMON_CURRENCIES])];
	const collator = new Intl.Collator([locale]);
	const others = KNOWN_CURRENCIES.filter((code) => !common.includes(code))
		.map((code) => ({ code, name: nameOf(code) ?? code }))
		.sort((a, b) => collator.compare(a.name, b.name))
		.map(({ code }) => option(code));
	return { common: common.map(option), others };
}

// Formatting lives with every other number a user sees; callers of the store's module keep these names.
export { currencySymbol, formatCurrency };

export class CurrencyStore implements CurrencyState {
	chosen = $state<string | null>(null);
	region = $state<string | null>(null);
	loaded = $state(false);
	accountHasNone = $state(false);
	readonly language = $derived(currentLanguage.current);
	readonly current = $derived(currencyFor(this.chosen, this.region, this.language));
	readonly locale = $derived(localeFor(this.language));

	#loading: Promise<void> | null = null;
	// Advanced by an account change: a load still running for the previous
	// account leaves its findings unused.
	#epoch = 0;
	// Advanced by every choice: one made while the load reads wins over what it finds.
	#choices = 0;

	saveToAccount = async (code: string): Promise<void> => {
		try {
			await apiRequest('/users/me/locale', { method: 'PATCH', body: { currency: code } });
			await advancedCache.delete(USER_PROFILE_CACHE_KEY);
		} catch {
			// Offline, signed out or refused: the choice stays on this device.
		}
	};

	async #readChoice(started: number): Promise<void> {
		const picks = this.#choices;
		const outdated = () => started !== this.#epoch || picks !== this.#choices;
		const preferences = await appPreferences.read();
		const saved = isKnownCurrency(preferences.currency) ? preferences.currency : null;
		if (outdated()) return;
		if (saved) this.chosen = saved;
		let account: unknown;
		try {
			account = (await getUserProfile()).preferredCurrency;
		} catch {
			return;
		}
		if (outdated()) return;
		if (isKnownCurrency(account)) {
			this.chosen = account;
			if (preferences.currency !== account) await appPreferences.save({ currency: account });
		} else if (saved) {
			await this.saveToAccount(saved);
		} else {
			this.accountHasNone = true;
		}
	}

	async #readRegion(started: number): Promise<void> {
		let tag: string | null;
		try {
			tag = await systemLocale();
		} catch {
			tag = globalThis.navigator?.language ?? null;
		}
		if (started === this.#epoch) this.region = regionOf(tag);
	}

	load = (): Promise<void> => {
		if (!this.#loading) {
			const started = this.#epoch;
			this.#loading = Promise.all([
				this.#readChoice(started).catch(() => {}),
				this.#readRegion(started).catch(() => {})
			]).then(() => {
				if (started === this.#epoch) this.loaded = true;
			});
		}
		return this.#loading;
	};

	set = async (code: string): Promise<void> => {
		if (!isKnownCurrency(code)) return;
		this.#choices += 1;
		this.chosen = code;
		await Promise.all([appPreferences.save({ currency: code }), this.saveToAccount(code)]);
	};

	keepGuess = async (): Promise<void> => {
		if (this.chosen || !this.accountHasNone) return;
		const guess = this.current;
		this.accountHasNone = false;
		await this.set(guess);
	};

	resolve = (code?: string | null): string => (isKnownCurrency(code) ? code : this.current);

	options = (): CurrencyOptions => currencyOptions(this.current, this.locale);

	format = (amount: number, options: FormatOptions = {}): string =>
		formatCurrency(amount, this.resolve(options.currency), this.locale, options.compact ?? false);

	symbolOf = (code?: string | null): string => currencySymbol(this.resolve(code), this.locale);

	/** Another account signs in: forget this one's choice; the next `load` reads afresh. */
	reset = (): void => {
		this.#epoch += 1;
		this.#loading = null;
		this.chosen = null;
		this.loaded = false;
		this.accountHasNone = false;
	};
}

export const currencyStore = new CurrencyStore();
