// The currency store: its rules as tables, and its reading and saving over the
// real host's preferences file and the fake back end.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { reloadPageModules } from '$lib/host/real-host';
import { signInAs } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import {
	COMMON_CURRENCIES,
	CURRENCY_BY_LANGUAGE,
	CURRENCY_BY_REGION,
	KNOWN_CURRENCIES,
	currencyFor,
	currencyOptions,
	currencySymbol,
	formatCurrency,
	regionOf
} from './currency-store.svelte';
import { authorizationFor } from '$lib/api/authorized';

describe('currency tables', () => {
	it('know 156 codes, ten common ones and 125 regions, every currency among the known codes', () => {
		expect(KNOWN_CURRENCIES).toHaveLength(156);
		expect(new Set(KNOWN_CURRENCIES).size).toBe(156);
		expect(COMMON_CURRENCIES).toEqual(['EUR', 'GBP', 'USD', 'CHF', 'DKK', 'NOK', 'SEK', 'PLN', 'CAD', 'AUD']);
		expect(Object.keys(CURRENCY_BY_REGION)).toHaveLength(125);
		const used = [...COMMON_CURRENCIES, ...Object.values(CURRENCY_BY_REGION), ...Object.values(CURRENCY_BY_LANGUAGE)];
		expect(used.filter((code) => !KNOWN_CURRENCIES.includes(code))).toEqual([]);
		expect([CURRENCY_BY_REGION.BG, CURRENCY_BY_REGION.GL, CURRENCY_BY_REGION.EC, CURRENCY_BY_REGION.KG]).toEqual([
			'EUR',
			'DKK',
			'USD',
			'KGS'
		]);
	});

	it.each([
		['de-CH', 'CH'],
		['sr-Latn-RS', 'RS'],
		['en', null],
		['es-419', null],
		['pt_br', 'BR'],
		['', null],
		[null, null]
	])('the region of %s is %s', (tag, region) => {
		expect(regionOf(tag)).toBe(region);
	});

	it.each([
		['a choice wins', 'SEK', 'CH', 'de', 'SEK'],
		['the region before the language', null, 'CH', 'de', 'CHF'],
		['the language for an unlisted region', null, 'ZZ', 'da', 'DKK'],
		['the language without a region', null, null, 'no', 'NOK'],
		['EUR for English', null, null, 'en', 'EUR'],
		['EUR for anything else', null, null, 'xx', 'EUR']
	])('current: %s', (_name, chosen, region, language, current) => {
		expect(currencyFor(chosen, region, language)).toBe(current);
	});

	it.each([
		['EUR', [...COMMON_CURRENCIES]],
		['CHF', ['CHF', 'EUR', 'GBP', 'USD', 'DKK', 'NOK', 'SEK', 'PLN', 'CAD', 'AUD']],
		['JPY', ['JPY', ...COMMON_CURRENCIES]]
	])('options with %s in force: it first, the common ones without repeats, the others by name', (current, common) => {
		const { common: first, others } = currencyOptions(current, 'en-US');
		expect(first.map((o) => o.code)).toEqual(common);
		expect(first.length + others.length).toBe(156);
		expect(others.some((o) => common.includes(o.code))).toBe(false);
		const names = others.map((o) => o.label.split(' · ')[1] ?? o.code);
		expect(names).toEqual([...names].sort(new Intl.Collator('en-US').compare));
	});

	it('labels with the code and the locale’s name, or the code alone when there is no other name', () => {
		expect(currencyOptions('EUR', 'en-US').common.slice(0, 2)).toEqual([
			{ code: 'EUR', label: 'EUR · Euro' },
			{ code: 'GBP', label: 'GBP · British Pound' }
		]);
		expect(currencyOptions('EUR', 'de-DE').common[2]).toEqual({ code: 'USD', label: 'USD · US-Dollar' });
		const of = Intl.DisplayNames.prototype.of;
		vi.spyOn(Intl.DisplayNames.prototype, 'of').mockImplementation(function (this: Intl.DisplayNames, code: string) {
			return code === 'GBP' ? 'GBP' : code === 'USD' ? undefined : of.call(this, code);
		});
		expect(
			currencyOptions('EUR', 'en-US')
				.common.slice(1, 3)
				.map((o) => o.label)
		).toEqual(['GBP', 'USD']);
		vi.restoreAllMocks();
	});

	it.each([
		['a whole amount without decimals', 1500, 'EUR', 'en-US', false, '€1,500'],
		['at most two decimals', 12.5, 'EUR', 'en-US', false, '€12.50'],
		['grouping by the locale', 1234567.891, 'EUR', 'de-DE', false, '1.234.567,89 €'],
		['compact without decimals', 1500, 'EUR', 'en-US', true, '€2K'],
		['compact in another locale', 1234567, 'CHF', 'de-DE', true, '1 Mio. CHF'],
		['plain text when the platform refuses the code', 12.5, 'E1', 'en-US', false, '12.50 E1']
	])('format: %s', (_name, amount, currency, locale, compact, text) => {
		expect(formatCurrency(amount, currency, locale, compact).replace(/\u00a0/g, ' ')).toBe(text);
	});

	it.each([
		['EUR', 'en-US', '€'],
		['CHF', 'en-US', 'CHF'],
		['E1', 'en-US', 'E1']
	])('the sign of %s in %s is %s', (code, locale, sign) => {
		expect(currencySymbol(code, locale)).toBe(sign);
	});
});

type Store = (typeof import('./currency-store.svelte'))['currencyStore'];

describe('currencyStore over the real host and the fake back end', () => {
	const suite = useRealHostWithBackend();
	const PROFILE = '/api/users/me';
	const LOCALE = '/api/users/me/locale';

	const preferencesFile = () => join(suite.host.dataDir, 'app-preferences.json');
	const savedPreferences = () =>
		existsSync(preferencesFile()) ? JSON.parse(readFileSync(preferencesFile(), 'utf8')) : null;

	function writePreferences(content: unknown): void {
		mkdirSync(suite.host.dataDir, { recursive: true });
		writeFileSync(preferencesFile(), typeof content === 'string' ? content : JSON.stringify(content));
	}

	async function sentCurrencies(): Promise<unknown[]> {
		return (await suite.fake.requests(LOCALE)).map((r) => ({ method: r.method, body: JSON.parse(r.body) }));
	}

	/** The page loaded afresh with `systemLocale` from the OS plugin (an Error: the plugin fails). */
	async function page(systemLocale: string | null | Error = 'de-CH'): Promise<Store> {
		await reloadPageModules(suite.host);
		await signInAs('u1');
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		suite.host.double.mockCommand('plugin:os|locale', () => {
			if (systemLocale instanceof Error) throw systemLocale.message;
			return systemLocale;
		});
		await suite.fake.script(LOCALE, { status: 204 });
		return (await import('./currency-store.svelte')).currencyStore;
	}

	const profileWith = (preferredCurrency?: string) => ({
		status: 200,
		body: { userId: 'u1', username: 'u1', ...(preferredCurrency ? { preferredCurrency } : {}) }
	});

	describe('load', () => {
		it.each([
			[
				'the preference alone when the profile cannot be read',
				{ currency: 'SEK' },
				{ status: 500, body: { message: 'down' } },
				'SEK',
				false,
				{ currency: 'SEK' },
				[]
			],
			[
				'the profile, which rewrites the preference',
				{ currency: 'SEK' },
				profileWith('NOK'),
				'NOK',
				false,
				{ hasSeenGuide: false, hasSeenVideoGuide: false, currency: 'NOK' },
				[]
			],
			[
				'the profile with no preference yet',
				null,
				profileWith('GBP'),
				'GBP',
				false,
				{ hasSeenGuide: false, hasSeenVideoGuide: false, currency: 'GBP' },
				[]
			],
			[
				'the preference, saved to an account without one',
				{ currency: 'SEK' },
				profileWith(),
				'SEK',
				false,
				{ currency: 'SEK' },
				[{ method: 'PATCH', body: { currency: 'SEK' } }]
			],
			['neither: the region’s guess and an account without a currency', null, profileWith(), null, true, null, []],
			[
				'unknown codes on both sides count as none',
				{ currency: 'XYZ' },
				profileWith('ABC'),
				null,
				true,
				{ currency: 'XYZ' },
				[]
			]
		])('takes %s', async (_name, preferences, profile, chosen, accountHasNone, fileAfter, sent) => {
			if (preferences) writePreferences(preferences);
			await suite.fake.script(PROFILE, profile);
			const store = await page('de-CH');
			await store.load();
			expect([store.chosen, store.accountHasNone, store.loaded, store.region]).toEqual([
				chosen,
				accountHasNone,
				true,
				'CH'
			]);
			expect(store.current).toBe(chosen ?? 'CHF');
			expect(savedPreferences()).toEqual(fileAfter);
			expect(await sentCurrencies()).toEqual(sent);
		});

		it('runs once per page, and a saved preference drops the cached profile so the next reading asks again', async () => {
			writePreferences({ currency: 'PLN' });
			await suite.fake.script(PROFILE, profileWith());
			const store = await page();
			await Promise.all([store.load(), store.load()]);
			await store.load();
			expect(await suite.fake.requests(PROFILE)).toHaveLength(1);
			const { getUserProfile } = await import('$lib/services/users');
			await getUserProfile();
			expect(await suite.fake.requests(PROFILE)).toHaveLength(2);
		});

		it.each([
			['the web view’s language when the OS plugin fails', new Error('os plugin unavailable'), 'en-GB', 'GB', 'GBP'],
			['no region when the system names no locale', null, 'en-GB', null, 'EUR'],
			['no region from a bare language', 'en', 'en-GB', null, 'EUR']
		])('ignores every failure: %s', async (_name, systemLocale, browser, region, current) => {
			vi.spyOn(console, 'error').mockImplementation(() => {});
			writePreferences('{ not json');
			await suite.fake.script(PROFILE, { status: 503, body: {} });
			vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
			const store = await page(systemLocale);
			await expect(store.load()).resolves.toBeUndefined();
			expect([store.chosen, store.region, store.loaded, store.accountHasNone]).toEqual([null, region, true, false]);
			expect(store.current).toBe(current);
		});

		it('forgets the choice when another account signs in, and reads that account’s on the next load', async () => {
			await suite.fake.script(PROFILE, profileWith('DKK'), {
				status: 200,
				body: { userId: 'u2', preferredCurrency: 'USD' }
			});
			const store = await page();
			await store.load();
			expect(store.current).toBe('DKK');
			await (await import('$lib/account/account-stores')).clearAccountStores('email login');
			await signInAs('u2');
			expect([store.chosen, store.loaded, store.region]).toEqual([null, false, 'CH']);
			await store.load();
			expect(store.current).toBe('USD');
		});
	});

	describe('set, keepGuess and format', () => {
		it('ignores unknown codes, and keeps a known one in the file and the account with one request', async () => {
			writePreferences({ hasSeenGuide: true });
			await suite.fake.script(PROFILE, profileWith('EUR'));
			const store = await page();
			await store.load();
			await store.set('XYZ');
			await store.set('');
			expect(store.current).toBe('EUR');
			expect(await sentCurrencies()).toEqual([]);
			await store.set('NOK');
			expect(store.current).toBe('NOK');
			expect(savedPreferences()).toEqual({ hasSeenGuide: true, hasSeenVideoGuide: false, currency: 'NOK' });
			const [sent, ...more] = await suite.fake.requests(LOCALE);
			expect(more).toEqual([]);
			expect([sent.method, JSON.parse(sent.body), sent.headers.authorization]).toEqual([
				'PATCH',
				{ currency: 'NOK' },
				expect.stringMatching(new RegExp(`^${authorizationFor('')}\\S`))
			]);
		});

		it('keeps the choice when the account refuses it, and it is still chosen after a restart', async () => {
			await suite.fake.script(PROFILE, { status: 500, body: {} });
			const store = await page();
			await store.load();
			await suite.fake.script(LOCALE, { status: 500, body: { message: 'down' } });
			await store.set('CHF');
			expect(store.current).toBe('CHF');
			await suite.restart();
			const again = await page('en-US');
			await again.load();
			expect(again.current).toBe('CHF');
		});

		it('keeps a choice made while the load still reads the profile', async () => {
			await suite.fake.script(PROFILE, { ...profileWith('GBP'), delayMs: 300 });
			const store = await page();
			const asked = (await suite.fake.requests(PROFILE)).length;
			const loading = store.load();
			// Chosen while the back end still holds the profile.
			await vi.waitFor(async () => expect((await suite.fake.requests(PROFILE)).length).toBeGreaterThan(asked));
			await store.set('SEK');
			await loading;
			expect([store.current, savedPreferences()?.currency]).toEqual(['SEK', 'SEK']);
			expect(await sentCurrencies()).toEqual([{ method: 'PATCH', body: { currency: 'SEK' } }]);
		});

		it('keepGuess makes the guess the account’s, only while the account has none', async () => {
			await suite.fake.script(PROFILE, profileWith());
			const store = await page('sv-SE');
			await store.load();
			expect([store.current, store.accountHasNone]).toEqual(['SEK', true]);
			await store.keepGuess();
			await store.keepGuess();
			expect([store.chosen, store.accountHasNone]).toEqual(['SEK', false]);
			expect(savedPreferences()?.currency).toBe('SEK');
			expect(await sentCurrencies()).toEqual([{ method: 'PATCH', body: { currency: 'SEK' } }]);
		});

		it('formats in the account’s currency unless told another known one', async () => {
			await suite.fake.script(PROFILE, profileWith('CHF'));
			const store = await page();
			await store.load();
			expect([store.locale, store.resolve('XYZ'), store.resolve('JPY')]).toEqual(['en-US', 'CHF', 'JPY']);
			expect(store.format(1500).replace(/\u00a0/g, ' ')).toBe('CHF 1,500');
			expect(store.format(1500, { currency: 'EUR', compact: true })).toBe('€2K');
			expect(store.format(12.5, { currency: 'nope' }).replace(/\u00a0/g, ' ')).toBe('CHF 12.50');
			expect([store.symbolOf('EUR'), store.symbolOf(null)]).toEqual(['€', 'CHF']);
			expect(store.options().common[0]).toEqual({ code: 'CHF', label: 'CHF · Swiss Franc' });
		});
	});
});
