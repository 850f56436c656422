import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// German arrives as a real lazily loaded module would; the other languages have
// no catalogue here.
vi.mock('$lib/i18n/catalogue-loaders', () => ({
	catalogueLoaders: { de: async () => ({ default: { language: 'Sprache auswählen' } }) }
}));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let component: Record<string, unknown> | null = null;
// Each test loads the catalogue stores afresh, and with them Svelte and the host
// bridge: component, stores and test must share one instance of each.
let host: typeof import('$lib/host/testing');
let unmount: (component: Record<string, unknown>) => unknown = () => {};
let flushSync: () => void = () => {};

async function render() {
	const svelte = await import('svelte');
	({ unmount, flushSync } = svelte);
	const { default: LanguageSwitcher } = await import('./LanguageSwitcher.svelte');
	const target = document.createElement('div');
	document.body.append(target);
	component = svelte.mount(LanguageSwitcher, { target });
	flushSync();
	const button = target.querySelector<HTMLButtonElement>('button[aria-label="Select language"]')!;
	// The menu is portalled to the body; it opens from the keyboard as from a press.
	const key = (el: Element, k: string) => {
		el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
		flushSync();
	};
	return {
		target,
		button,
		flag: () => button.querySelector('img')!,
		menu: () => document.querySelector('[role="menu"]'),
		heading: () => document.querySelector('[role="menu"] [role="group"] > :first-child')?.textContent?.trim(),
		entries: () => [...document.querySelectorAll<HTMLElement>('[role="menu"] [role="menuitem"]')],
		key,
		open: async () => {
			key(button, 'Enter');
			await settle();
			flushSync();
		}
	};
}

// The first load transforms the component with its menu library, which on a busy
// machine takes longer than a test may; later loads after a reset reuse it.
beforeAll(async () => {
	await import('./LanguageSwitcher.svelte');
}, 300_000);

beforeEach(async () => {
	vi.resetModules();
	localStorage.clear();
	sessionStorage.clear();
	host = await import('$lib/host/testing');
	host.installHostDouble();
	// The locale report goes out through the API client and the HTTP plugin.
	(await import('$lib/testing/wiring')).wireForTests({
		session: {
			getValidAuthToken: async () => 'access-1',
			refreshCurrentSession: async () => null,
			getToken: () => 'access-1',
			knownSecrets: () => []
		},
		localeReport: (await import('$lib/services/locale-sync')).syncLocaleToAccount
	});
	host.mockCommand('plugin:http|fetch', () => 1);
	host.mockCommand('plugin:http|fetch_send', ({ rid }) => ({
		status: 204,
		statusText: 'No Content',
		url: '',
		redirected: false,
		headers: [],
		rid
	}));
	host.mockCommand('plugin:http|fetch_cancel_body', () => null);
});

function localeReports(): string[] {
	return host
		.hostCalls('plugin:http|fetch')
		.filter((call) => call.args.url.endsWith('/users/me/locale'))
		.map((call) => JSON.parse(new TextDecoder().decode(call.bytes)).language);
}

afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	host.uninstallHostDouble();
});

describe('LanguageSwitcher', () => {
	it('shows the current flag and a menu of every language in order with the current one checked', async () => {
		const view = await render();
		expect(view.flag().getAttribute('src')).toBe('/images/languages/united-kingdom-usa.png');
		expect(view.flag().alt).toBe('English');
		expect(view.menu()).toBeNull();

		await view.open();
		expect(view.button.getAttribute('aria-expanded')).toBe('true');
		expect(view.heading()).toBe('Select Language');
		expect(view.entries().map((entry) => entry.textContent!.trim())).toEqual([
			'English',
			'Italiano',
			'Deutsch',
			'Français',
			'Español',
			'Nederlands',
			'Português',
			'Svenska',
			'Polski',
			'Norsk',
			'Dansk'
		]);
		expect(view.entries().map((entry) => entry.querySelector('svg') !== null)).toEqual([
			true,
			...Array(10).fill(false)
		]);
		expect(view.entries()[10].querySelector('img')!.getAttribute('src')).toBe('/images/languages/danish.png');

		view.key(view.menu()!, 'Escape');
		await settle();
		expect(view.menu()).toBeNull();
	});

	it('switches when a language is chosen, changing the flag once the catalogue is in, and reports it', async () => {
		const view = await render();
		await view.open();
		view.entries()[2].click();
		await settle();
		flushSync();
		expect(view.menu()).toBeNull();
		expect(localStorage.getItem('velmora-language')).toBe('de');

		await settle();
		flushSync();
		expect(view.flag().alt).toBe('Deutsch');
		expect(view.flag().getAttribute('src')).toBe('/images/languages/germany.png');
		await view.open();
		expect(view.heading()).toBe('Sprache auswählen');
		await settle();
		expect(localeReports()).toEqual(['de']);
	});

	it('keeps the English flag when the chosen catalogue cannot be loaded', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const view = await render();
		await view.open();
		view.entries()[1].click();
		await settle();
		flushSync();
		expect(view.flag().alt).toBe('English');
		expect(localeReports()).toEqual([]);
	});
});
