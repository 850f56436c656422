import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authorizationFor, provideSessionAccess } from '$lib/api';
import { API_BASE } from '$lib/config';
import { uninstallHostDouble } from '$lib/host/testing';
import { useFakeBackend } from '../../../tests/fake-backend';
import { LOCALE_SYNCED_KEY, syncLocaleToAccount } from './locale-sync';
import { LANGUAGE_STORAGE_KEY } from '$lib/i18n/store.svelte';
import { signedOut } from '$lib/testing/wiring';

const backend = useFakeBackend();
const LOCALE = `${new URL(API_BASE).pathname}/users/me/locale`;

async function reports() {
	const sent = await backend.fake.requests(LOCALE);
	return sent.map((r) => ({ method: r.method, authorization: r.headers.authorization, body: JSON.parse(r.body) }));
}

beforeEach(async () => {
	localStorage.clear();
	sessionStorage.clear();
	provideSessionAccess({
		getValidAuthToken: async () => 'access-1',
		refreshCurrentSession: async () => null,
		getToken: () => 'access-1',
		knownSecrets: () => []
	});
	backend.host.mockCommand('plugin:os|platform', () => 'linux');
	backend.host.mockCommand('plugin:os|version', () => '12');
	backend.host.mockCommand('plugin:app|version', () => '1.4.2');
	await backend.fake.script(LOCALE, { status: 204 });
	vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({
		...new Intl.DateTimeFormat().resolvedOptions(),
		timeZone: 'Europe/Rome'
	});
});

afterEach(() => {
	provideSessionAccess(signedOut);
});

describe('syncLocaleToAccount', () => {
	it('sends the locale through the API client as an authorised PATCH and remembers it for the session', async () => {
		localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
		await syncLocaleToAccount();
		expect(await reports()).toEqual([
			{
				method: 'PATCH',
				authorization: authorizationFor('access-1'),
				body: { language: 'de', timeZone: 'Europe/Rome' }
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
		expect((await reports())[0]!.body.language).toBe(expected);
	});

	it('reports "UTC" when the platform names no time zone', async () => {
		vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({
			...new Intl.DateTimeFormat('en-US', { timeZone: 'UTC' }).resolvedOptions(),
			timeZone: ''
		});
		await syncLocaleToAccount();
		expect((await reports())[0]!.body.timeZone).toBe('UTC');
	});

	it('reports once per session unless forced', async () => {
		await syncLocaleToAccount();
		await syncLocaleToAccount();
		expect(await reports()).toHaveLength(1);
		await syncLocaleToAccount(true);
		await syncLocaleToAccount(true);
		expect(await reports()).toHaveLength(3);
	});

	it('swallows a failed report and tries again on the next call', async () => {
		await backend.fake.script(LOCALE, { status: 401, body: { error: 'Unauthorized' } });
		await expect(syncLocaleToAccount()).resolves.toBeUndefined();
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBeNull();

		await backend.fake.script(LOCALE, { status: 204 });
		await syncLocaleToAccount();
		expect(await reports()).toHaveLength(2);
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBe('1');
	});

	it('resolves without a host at all', async () => {
		uninstallHostDouble();
		await expect(syncLocaleToAccount(true)).resolves.toBeUndefined();
		expect(sessionStorage.getItem(LOCALE_SYNCED_KEY)).toBeNull();
	});
});
