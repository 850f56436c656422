// Tells the back end which language and time zone the user has, at most once
// per session unless the user switches the language. The catalogues sit below
// the API client, so this module hands them its report when it loads.
import { apiRequestData } from '$lib/api';
import { readStoredLanguage } from '$lib/i18n/store.svelte';

/** Session storage key set once the locale was reported in this session. */
export const LOCALE_SYNCED_KEY = 'velmora_locale_synced';

/** Body of PATCH /users/me/locale. */
export interface LocaleUpdate {
	language: string;
	timeZone: string;
}

function syncedThisSession(): boolean {
	try {
		return globalThis.sessionStorage?.getItem(LOCALE_SYNCED_KEY) != null;
	} catch {
		return false;
	}
}

function markSynced(): void {
	try {
		globalThis.sessionStorage?.setItem(LOCALE_SYNCED_KEY, '1');
	} catch {
		// Without session storage the next call simply reports again.
	}
}

function deviceTimeZone(): string {
	try {
		return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
	} catch {
		return 'UTC';
	}
}

/** The stored choice, else the browser language as reported ("de-CH"), else "en". */
export function reportedLanguage(): string {
	return readStoredLanguage() || globalThis.navigator?.language || 'en';
}

/** Never rejects: every failure is silent and leaves the next call to try again. */
export async function syncLocaleToAccount(force = false): Promise<void> {
	try {
		if (!force && syncedThisSession()) return;
		const update: LocaleUpdate = { language: reportedLanguage(), timeZone: deviceTimeZone() };
		await apiRequestData('/users/me/locale', { method: 'PATCH', body: update });
		markSynced();
	} catch {
		// No session yet, offline or refused: the signed-in layout reports later.
	}
}
