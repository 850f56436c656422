import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { LOCALE_SYNCED_KEY, syncLocaleToAccount } from './locale-sync';
import { LANGUAGE_STORAGE_KEY } from './store';

function reports() {
	return hostCalls('host_api_request').map((call) => call.args.request);
}

beforeEach(() => {
	localStorage.clear();
	sessionStorage.clear();
	installHostDouble();
	mockCommand('host_api_request', () => ({}));
	vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({
		...new Intl.DateTimeFormat().resolvedOptions(),
		timeZone: 'Europe/Rome'
	});
});

afterEach(() => {
	uninstallHostDouble();
});

describe('syncLocaleToAccount', () => {
	it('sends the locale through the host as an authorised PATCH and remembers it for the session', async () => {
		localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
		await syncLocaleToAccount();
		expect(reports()).toEqual([
			{
				apiBaseUrl: null,
				endpoint: '/users/me/locale',
				method: 'PATCH',
				body: { language: 'de', timeZone: 'Europe/Rome' },
				requiresAuth: true
			}
		]);
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBe('1');
	});

	it.each([
		['the stored choice', 'no', 'fr-CA', 'no'],
		['the whole browser language when nothing is stored', null, 'fr-CA', 'fr-CA'],
		['English without either', null, '', 'en']
	])('reports %s', async (_name, stored, browser, expected) => {
		if (stored) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
		vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
		await syncLocaleToAccount();
		expect(reports()[0].body.language).toBe(expected);
	});

	it('reports "UTC" when the platform names no time zone', async () => {
		vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({
			...new Intl.DateTimeFormat('en-US', { timeZone: 'UTC' }).resolvedOptions(),
			timeZone: ''
		});
		await syncLocaleToAccount();
		expect(reports()[0].body.timeZone).toBe('UTC');
	});

	it('reports once per session unless forced', async () => {
		await syncLocaleToAccount();
		await syncLocaleToAccount();
		expect(reports()).toHaveLength(1);
		await syncLocaleToAccount(true);
		await syncLocaleToAccount(true);
		expect(reports()).toHaveLength(3);
	});

	it('swallows a failed report and tries again on the next call', async () => {
		mockCommand('host_api_request', () => {
			throw 'AUTH_REQUIRED: no stored session';
		});
		await expect(syncLocaleToAccount()).resolves.toBeUndefined();
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBeNull();

		mockCommand('host_api_request', () => ({}));
		await syncLocaleToAccount();
		expect(reports()).toHaveLength(2);
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBe('1');
	});

	it('resolves without a host at all', async () => {
		uninstallHostDouble();
		await expect(syncLocaleToAccount(true)).resolves.toBeUndefined();
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBeNull();
	});
});
