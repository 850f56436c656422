import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../tests/fake-backend';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const splash = vi.hoisted(() => ({ dismissAppSplash: vi.fn() }));
vi.mock('$lib/utils/app-splash', () => splash);
const toasts = vi.hoisted(() => [] as [string, string][]);
vi.mock('svelte-sonner', () => {
	const note = (kind: string) => (text: string) => void toasts.push([kind, text]);
	return { toast: { success: note('success'), error: note('error'), warning: note('warning'), info: note('info') } };
});
// The restore finds no saved session; the sign-in requests themselves are real.
const restore = vi.hoisted(() => ({ signedIn: false, external: vi.fn(async (..._args: unknown[]) => ({ userId: 'g1' }) as Record<string, unknown>) }));
vi.mock('$lib/services/session', async (original) => ({
	...(await original<typeof import('$lib/services/session')>()),
	initializeAuth: async () => {},
	ensureAuthenticated: async () => restore.signedIn,
	loginWithExternal: restore.external
}));

import { emitHostEvent, hostCalls, listenerCount } from '$lib/host/testing';
import SignInPage from './+page.svelte';

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
let component: Record<string, unknown> | null = null;

beforeEach(() => {
	goto.mockClear();
	splash.dismissAppSplash.mockClear();
	toasts.length = 0;
	restore.signedIn = false;
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	vi.restoreAllMocks();
});

async function settle(until: () => boolean) {
	for (let i = 0; i < 200 && !until(); i++) {
		await new Promise((r) => setTimeout(r, 10));
		flushSync();
	}
}

function open() {
	component = mount(SignInPage, { target: document.body });
	flushSync();
}

function fill(identifier: string, password: string) {
	const id = document.querySelector<HTMLInputElement>('#identifier')!;
	const pw = document.querySelector<HTMLInputElement>('#password')!;
	id.value = identifier;
	id.dispatchEvent(new Event('input'));
	pw.value = password;
	pw.dispatchEvent(new Event('input'));
	flushSync();
	document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
	flushSync();
}

const box = () => document.querySelector('[data-slot="general-error"] p')?.textContent ?? null;

describe('the sign-in page', () => {
	it('claims the splash once no session is restored, and leaves it alone when one is', async () => {
		open();
		await settle(() => splash.dismissAppSplash.mock.calls.length > 0);
		expect(splash.dismissAppSplash).toHaveBeenCalledTimes(1);
		unmount(component!);
		restore.signedIn = true;
		splash.dismissAppSplash.mockClear();
		open();
		await settle(() => goto.mock.calls.length > 0);
		expect(goto).toHaveBeenCalledWith('/app');
		expect(splash.dismissAppSplash).not.toHaveBeenCalled();
	});

	it.each([
		['', 'x', 'Email or username is required', ''],
		['   ', 'x', 'Email or username is required', ''],
		['anna', '', '', 'Password is required'],
		[' ', '', 'Email or username is required', 'Password is required']
	])('checks %j / %j before any request', async (identifier, password, idError, pwError) => {
		open();
		fill(identifier, password);
		await tick();
		expect(document.querySelector('[data-slot="identifier-error"]')?.textContent ?? '').toBe(idError);
		expect(document.querySelector('[data-slot="password-error"]')?.textContent ?? '').toBe(pwError);
		expect(await backend.fake.requests(`${API_PATH}/login-with-*`)).toEqual([]);
	});

	it.each([
		['anna@example.com', 'login-with-email', { status: 401, body: { error: 'Invalid credentials' } }, 'Invalid username or password.', 'error'],
		['anna', 'login-with-username', { status: 401, body: { error: 'Invalid credentials' } }, 'Invalid username or password.', 'error'],
		['anna', 'login-with-username', { status: 423, body: { error: 'Locked' } }, 'Account blocked due to failed attempts. Check your email for instructions.', 'error'],
		[
			'anna@example.com',
			'login-with-email',
			{ status: 403, body: { error: 'Please verify your email before logging in.', requiresEmailVerification: true, email: 'anna@example.com' } },
			'Please verify your email before logging in. Check your inbox.',
			'warning'
		],
		['anna', 'login-with-username', { drop: true }, null, 'error']
	])('%s answered %j shows its text', async (identifier, route, reply, text, kind) => {
		await backend.fake.script(`${API_PATH}/${route}`, reply);
		open();
		fill(`  ${identifier} `, ' pw ');
		await settle(() => toasts.length > 0);
		const [sent] = await backend.fake.requests(`${API_PATH}/${route}`);
		const body = JSON.parse(sent.body);
		expect(body.password).toBe(' pw ');
		expect(body.email ?? body.username).toBe(identifier);
		expect(toasts[0][0]).toBe(kind);
		if (text !== null) expect(box()).toBe(text);
		else expect(box()).toBeTruthy();
		expect(toasts[0][1]).toBe(box());
		expect(goto).not.toHaveBeenCalled();
		expect(document.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(false);
	});

	it('resends the verification e-mail and counts down its cooldown', async () => {
		await backend.fake.script(`${API_PATH}/login-with-email`, {
			status: 403,
			body: { error: 'verify', requiresEmailVerification: true, email: 'anna@example.com' }
		});
		await backend.fake.script(`${API_PATH}/users/resend-verification`, { status: 429, body: { message: 'Slow down', retryAfterSeconds: 30 } });
		open();
		fill('anna@example.com', 'pw');
		await settle(() => document.querySelector('[data-slot="resend"]') !== null);
		document.querySelector<HTMLButtonElement>('[data-slot="resend"]')!.click();
		await settle(() => toasts.length > 1);
		expect(toasts[1]).toEqual(['error', 'Slow down']);
		const button = document.querySelector<HTMLButtonElement>('[data-slot="resend"]')!;
		expect(button.textContent!.trim()).toBe('Resend verification email (30s)');
		expect(button.disabled).toBe(true);
		const [sent] = await backend.fake.requests(`${API_PATH}/users/resend-verification`);
		expect(JSON.parse(sent.body)).toEqual({ email: 'anna@example.com' });
	});
});

describe('Google sign-in on the desktop', () => {
	function clickGoogle() {
		document.querySelector<HTMLButtonElement>('[data-slot="google"]')!.click();
	}

	it('sends a fresh state per attempt and ignores the result of an attempt that ended', async () => {
		let opens = 0;
		backend.host.mockCommand('start_google_oauth_server', () => 40000 + opens);
		backend.host.mockCommand('plugin:opener|open_url', () => {
			if (++opens === 1) throw new Error('no browser');
			return null;
		});
		open();
		clickGoogle();
		await settle(() => toasts.length > 0);
		// The first attempt failed at the browser: its listeners are gone and a late result does nothing.
		expect(toasts[0]).toEqual(['error', 'Login failed. Please check your credentials.']);
		expect(listenerCount('google-oauth-code')).toBe(0);
		emitHostEvent('google-oauth-token', 'stale-token');
		await new Promise((r) => setTimeout(r, 20));
		expect(restore.external).not.toHaveBeenCalled();

		clickGoogle();
		await settle(() => toasts.length > 1);
		const states = hostCalls('start_google_oauth_server').map((c) => (c.args as { state: string }).state);
		expect(states).toHaveLength(2);
		expect(states[0]).toMatch(/^[0-9a-f]{32}$/);
		expect(states[1]).not.toBe(states[0]);
		const url = (hostCalls('plugin:opener|open_url')[1].args as { url: string }).url;
		expect(url).toContain(`redirect_uri=http://localhost:40001&`);
		expect(url).toContain(`state=${states[1]}`);
		expect(document.querySelector<HTMLButtonElement>('[data-slot="google"]')!.disabled).toBe(true);

		emitHostEvent('google-oauth-token', 'id-token');
		await settle(() => goto.mock.calls.length > 0);
		expect(restore.external).toHaveBeenCalledWith('google', 'id-token');
		expect(goto).toHaveBeenCalledWith('/app', { replaceState: true, invalidateAll: true });
		expect(listenerCount('google-oauth-token')).toBe(0);
	});
});
