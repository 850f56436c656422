// The expenses currency as the settings page sees it. Until the expenses
// screens bring the real `currencyStore`, this stand-in keeps the choice for
// the page's life, offering the usual codes; then this file re-exports it.
import { writable, get } from 'svelte/store';

export interface CurrencyOption {
	code: string;
	label: string;
}

const COMMON = ['EUR', 'USD', 'GBP', 'CHF', 'SEK', 'NOK', 'DKK', 'PLN'];
const OTHERS = ['AUD', 'BRL', 'CAD', 'CZK', 'HUF', 'JPY', 'MXN', 'NZD', 'ZAR'];

function options(codes: string[]): CurrencyOption[] {
	let names: Intl.DisplayNames | null = null;
	try {
		names = new Intl.DisplayNames(undefined, { type: 'currency' });
	} catch {
		names = null;
	}
	return codes.map((code) => ({ code, label: `${code} · ${names?.of(code) ?? code}` }));
}

const current = writable('EUR');

export const currencyStore = {
	subscribe: current.subscribe,
	async load(): Promise<void> {},
	get current(): string {
		return get(current);
	},
	get options(): { common: CurrencyOption[]; others: CurrencyOption[] } {
		return { common: options(COMMON), others: options(OTHERS) };
	},
	async set(code: string): Promise<void> {
		if (code) current.set(code);
	}
};
