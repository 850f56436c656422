import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { createHash } from 'node:crypto';
import {
	API_BASE,
	APPLE_ID_ORIGIN,
	APPLE_SERVICES_ID,
	GOOGLE_AUTH_ORIGIN,
	GOOGLE_DESKTOP_CLIENT_ID,
	GOOGLE_MOBILE_CLIENT_ID,
	GOOGLE_MOBILE_REDIRECT_URI
} from '$lib/config';
import { useFakeBackend } from '../../tests/fake-backend';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const splash = vi.hoisted(() => {
	const dismissAppSplash = vi.fn();
	// The service answers in these tests: the page's claim goes through at once.
	return { dismissAppSplash, dismissAppSplashWhenReachable: vi.fn(async () => dismissAppSplash()) };
});
vi.mock('$lib/utils/app-splash', () => splash);
const toasts = vi.hoisted(() => [] as [string, string][]);
vi.mock('svelte-sonner', () => {
	const note = (kind: string) => (text: string) => void toasts.push([kind, text]);
	return { toast: { success: note('success'), error: note('error'), warning: note('warning'), info: note('info') } };
});
// The restore finds no saved session; the sign-in requests themselves are real.
const restore = vi.hoisted(() => ({
	signedIn: false,
	external: vi.fn(async (..._args: unknown[]) => ({ userId: 'g1' }) as Record<string, unknown>)
}));
vi.mock('$lib/services/session', async (original) => ({
	...(await original<typeof import('$lib/services/session')>()),
	initializeAuth: async () => {},
	ensureAuthenticated: async () => restore.signedIn,
	loginWithExternal: restore.external
}));

import { emitHostEvent, hostCalls, listenerCount } from '$lib/host/testing';
import { DeepLinkListener } from '$lib/deep-links';
import SignInPage from './+page.svelte';

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
let component: Record<string, unknown> | null = null;
let listener: Record<string, unknown> | null = null;

beforeEach(() => {
	goto.mockClear();
	splash.dismissAppSplash.mockClear();
	toasts.length = 0;
	restore.signedIn = false;
	restore.external.mockClear();
	localStorage.clear();
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	if (component) unmount(component);
	if (listener) unmount(listener);
	component = listener = null;
	document.body.replaceChildren();
	vi.restoreAllMocks();
});

/** Until the condition holds, the page's changes flushed before each look. */
async function settle(until: () => boolean) {
	await vi.waitFor(
		() => {
			flushSync();
			if (!until()) throw new Error('not yet');
		},
		{ timeout: 20000, interval: 10 }
	);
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
		[
			'anna@example.com',
			'login-with-email',
			{ status: 401, body: { error: 'Invalid credentials' } },
			'Invalid username or password.',
			'error'
		],
		[
			'anna',
			'login-with-username',
			{ status: 401, body: { error: 'Invalid credentials' } },
			'Invalid username or password.',
			'error'
		],
		[
			'anna',
			'login-with-username',
			{ status: 423, body: { error: 'Locked' } },
			'Account blocked due to failed attempts. Check your email for instructions.',
			'error'
		],
		[
			'anna@example.com',
			'login-with-email',
			{
				status: 403,
				body: {
					error: 'Please verify your email before logging in.',
					requiresEmailVerification: true,
					email: 'anna@example.com'
				}
			},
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
		await backend.fake.script(`${API_PATH}/users/resend-verification`, {
			status: 429,
			body: { message: 'Slow down', retryAfterSeconds: 30 }
		});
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
		// Nobody listens: the late code reaches nothing, now or later.
		emitHostEvent('google-oauth-code', 'stale-code');
		expect(restore.external).not.toHaveBeenCalled();

		clickGoogle();
		await settle(() => toasts.length > 1);
		const states = hostCalls('start_google_oauth_server').map((c) => (c.args as { state: string }).state);
		expect(states).toHaveLength(2);
		expect(states[0]).toMatch(/^[0-9a-f]{32}$/);
		expect(states[1]).not.toBe(states[0]);
		const url = (hostCalls('plugin:opener|open_url')[1].args as { url: string }).url;
		expect(url).toMatch(
			new RegExp(
				`^${GOOGLE_AUTH_ORIGIN}/o/oauth2/v2/auth\\?client_id=${encodeURIComponent(GOOGLE_DESKTOP_CLIENT_ID)}` +
					`&redirect_uri=http://localhost:40001&response_type=code&scope=email%20profile%20openid&access_type=offline&state=${states[1]}` +
					'&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256$'
			)
		);
		expect(url).toContain(`state=${states[1]}`);
		expect(document.querySelector<HTMLButtonElement>('[data-slot="google"]')!.disabled).toBe(true);

		// Only a code signs in: an ID token handed to the page, as a forged callback would, is not listened for.
		expect(listenerCount('google-oauth-token')).toBe(0);
		emitHostEvent('google-oauth-token', 'forged-id-token');
		expect(restore.external).not.toHaveBeenCalled();

		await backend.fake.addAccount({ userId: 'u-g', email: 'g@example.com', googleCode: 'C-2' });
		await backend.fake.googleAuthorize('C-2', new URL(url).searchParams.get('code_challenge')!, 'S256');
		emitHostEvent('google-oauth-code', 'C-2');
		await settle(() => goto.mock.calls.length > 0);
		// Signed in once, by the real code: the stale code and the forged token did nothing since.
		expect(restore.external).toHaveBeenCalledTimes(1);
		expect(restore.external.mock.calls[0]?.[0]).toBe('google');
		expect(goto).toHaveBeenCalledWith('/app', { replaceState: true, invalidateAll: true });
		expect(listenerCount('google-oauth-code')).toBe(0);
	});
});

const b64url = (text: string) => Buffer.from(text).toString('base64url');
const jwt = (claims: unknown) => `${b64url('{"alg":"RS256","kid":"k1"}')}.${b64url(JSON.stringify(claims))}.c2ln`;
const sha256Hex = (text: string) => createHash('sha256').update(text).digest('hex');
const pause = (ms = 30) => new Promise((r) => setTimeout(r, ms));
const LOGIN_FAILED = 'Login failed. Please check your credentials.';

function setHidden(hidden: boolean) {
	Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
	document.dispatchEvent(new Event('visibilitychange'));
}

/** Opens the page and waits until it has set itself up (deep-link handler included). */
async function openReady() {
	open();
	await settle(() => splash.dismissAppSplash.mock.calls.length > 0);
	await pause(10);
}

const openedUrls = () => hostCalls('plugin:opener|open_url').map((c) => (c.args as { url: string }).url);
const pendingOn = (slot: 'google' | 'apple') =>
	document.querySelector(`[data-slot="${slot}"]`)!.getAttribute('aria-busy') === 'true' &&
	document.querySelector('[data-slot="provider-status"]') !== null;

/** Clicks Apple and answers the nonce the authorization address carries. */
async function startApple(port = 41000): Promise<string> {
	backend.host.mockCommand('start_apple_oauth_server', () => port);
	backend.host.mockCommand('plugin:opener|open_url', () => null);
	const before = openedUrls().length;
	document.querySelector<HTMLButtonElement>('[data-slot="apple"]')!.click();
	await settle(() => openedUrls().length > before);
	return new URL(openedUrls().at(-1)!).searchParams.get('nonce')!;
}

/** Clicks Google and answers the attempt's state. */
async function startGoogle(port = 40000): Promise<string> {
	backend.host.mockCommand('start_google_oauth_server', () => port);
	backend.host.mockCommand('plugin:opener|open_url', () => null);
	document.querySelector<HTMLButtonElement>('[data-slot="google"]')!.click();
	await settle(() => toasts.some(([kind]) => kind === 'info'));
	return (hostCalls('start_google_oauth_server').at(-1)!.args as { state: string }).state;
}

describe('Sign in with Apple on the desktop', () => {
	it('opens Apple with the redirect through the back end, the port as state and a fresh nonce, without a notice', async () => {
		let opens = 0;
		backend.host.mockCommand('start_apple_oauth_server', () => 41000 + opens);
		backend.host.mockCommand('plugin:opener|open_url', () => {
			if (++opens === 1) throw new Error('no browser');
			return null;
		});
		await openReady();
		document.querySelector<HTMLButtonElement>('[data-slot="apple"]')!.click();
		await settle(() => toasts.length > 0);
		expect(toasts).toEqual([['error', LOGIN_FAILED]]);
		expect(listenerCount('apple-oauth-token')).toBe(0);

		document.querySelector<HTMLButtonElement>('[data-slot="apple"]')!.click();
		await settle(() => openedUrls().length > 1);
		const [first, second] = openedUrls().map((u) => new URL(u).searchParams.get('nonce'));
		expect(second).toMatch(/^[0-9a-f]{32}$/);
		expect(second).not.toBe(first);
		// The host's server is told the nonce it has to find in the ID token.
		expect(hostCalls('start_apple_oauth_server').map((c) => c.args)).toEqual([{ nonce: first }, { nonce: second }]);
		expect(openedUrls()[1]).toBe(
			`${APPLE_ID_ORIGIN}/auth/authorize?client_id=${encodeURIComponent(APPLE_SERVICES_ID)}` +
				`&redirect_uri=${encodeURIComponent(`${API_BASE}/apple-auth-callback`)}` +
				`&response_type=code%20id_token&scope=name%20email&response_mode=form_post&state=port:41001&nonce=${second}`
		);
		expect(toasts).toHaveLength(1);
		expect(pendingOn('apple')).toBe(true);
		expect(document.querySelector<HTMLButtonElement>('[data-slot="google"]')!.disabled).toBe(true);
	});

	it.each([
		['its own nonce', true, (n: string) => jwt({ nonce: n, email: 'anna@example.com' })],
		['the SHA-256 of its nonce in hex', true, (n: string) => jwt({ nonce: sha256Hex(n) })],
		['the SHA-256 in upper-case hex', false, (n: string) => jwt({ nonce: sha256Hex(n).toUpperCase() })],
		['another nonce', false, () => jwt({ nonce: 'f'.repeat(32) })],
		['no nonce', false, () => jwt({ email: 'anna@example.com' })],
		['a nonce that is no text', false, () => jwt({ nonce: 1 })],
		['claims that are no object', false, (n: string) => `${b64url('{}')}.${b64url(JSON.stringify([n]))}.c2ln`],
		['claims that are no JSON', false, (n: string) => `${b64url('{}')}.${b64url(`nonce=${n}`)}.c2ln`],
		[
			'claims that are no base64url',
			false,
			(n: string) => `${b64url('{}')}.${btoa(JSON.stringify({ nonce: n }))}+/.c2ln`
		],
		['two parts only', false, (n: string) => `${b64url('{}')}.${b64url(JSON.stringify({ nonce: n }))}`],
		['no token at all', false, () => 'not-a-token']
	])('an ID token with %s accepted: %s', async (_name, accepted, token) => {
		await openReady();
		const nonce = await startApple();
		const idToken = token(nonce);
		emitHostEvent('apple-oauth-token', { id_token: idToken, user: { name: { firstName: 'Anna', lastName: null } } });
		if (accepted) {
			await settle(() => goto.mock.calls.length > 0);
			expect(restore.external).toHaveBeenCalledWith('apple', idToken, 'Anna', undefined);
			expect(goto).toHaveBeenCalledWith('/app', { replaceState: true, invalidateAll: true });
			expect(listenerCount('apple-oauth-token')).toBe(0);
			expect(localStorage.getItem('velmora_block_deeplink')).toBe('1');
			return;
		}
		expect(pendingOn('apple')).toBe(true);
		expect(listenerCount('apple-oauth-token')).toBe(1);
		// The attempt still takes its real answer, and signs in by it alone: the refused token did nothing.
		const good = jwt({ nonce });
		emitHostEvent('apple-oauth-token', { id_token: good, user: { name: { firstName: null, lastName: null } } });
		await settle(() => goto.mock.calls.length > 0);
		expect(restore.external.mock.calls).toEqual([['apple', good, undefined, undefined]]);
	});

	it('lets the user cancel a pending attempt, whose late result then does nothing', async () => {
		await openReady();
		await startGoogle();
		expect(pendingOn('google')).toBe(true);
		expect(document.querySelector<HTMLInputElement>('#identifier')!.disabled).toBe(true);
		document.querySelector<HTMLButtonElement>('[data-slot="provider-cancel"]')!.click();
		flushSync();
		expect(pendingOn('google')).toBe(false);
		expect(document.querySelector('[data-slot="provider-cancel"]')).toBeNull();
		expect(document.querySelector<HTMLInputElement>('#identifier')!.disabled).toBe(false);
		expect(toasts.filter(([kind]) => kind === 'error')).toEqual([]);
		// Nobody listens once the attempt is cancelled: the late code reaches nothing, now or later.
		expect(listenerCount('google-oauth-code')).toBe(0);
		emitHostEvent('google-oauth-code', 'late-code');
		expect(restore.external).not.toHaveBeenCalled();
	});

	it.each([
		[
			'the window loses the focus and gets it back',
			() => window.dispatchEvent(new Event('blur')),
			() => window.dispatchEvent(new Event('focus'))
		],
		['the document is hidden and shown again', () => setHidden(true), () => setHidden(false)]
	])('fails the attempt 3 s after %s without a result', async (_name, leave, back) => {
		await openReady();
		await startGoogle();
		vi.useFakeTimers();
		try {
			leave();
			back();
			vi.advanceTimersByTime(2900);
			flushSync();
			expect(pendingOn('google')).toBe(true);
			vi.advanceTimersByTime(200);
			flushSync();
			expect(pendingOn('google')).toBe(false);
			expect(toasts.at(-1)).toEqual(['error', LOGIN_FAILED]);
		} finally {
			vi.useRealTimers();
			setHidden(false);
		}
	});

	it('ignores a click on Apple while a Google sign-in is pending', async () => {
		await openReady();
		await startGoogle();
		backend.host.mockCommand('start_apple_oauth_server', () => 41000);
		document.querySelector<HTMLButtonElement>('[data-slot="apple"]')!.click();
		flushSync();
		expect(pendingOn('google')).toBe(true);
		// Once the Google attempt is cancelled, a click on Apple starts one Apple server: the click before did not.
		document.querySelector<HTMLButtonElement>('[data-slot="provider-cancel"]')!.click();
		flushSync();
		await startApple();
		expect(hostCalls('start_apple_oauth_server')).toHaveLength(1);
	});
});

describe('sign-in callbacks that come back as deep links', () => {
	beforeEach(() => void vi.spyOn(console, 'debug').mockImplementation(() => {}));
	async function openWithLinks(startLinks: unknown = null) {
		backend.host.mockCommand('plugin:deep-link|get_current', () => startLinks);
		const target = document.createElement('div');
		document.body.append(target);
		listener = mount(DeepLinkListener, { target });
		await openReady();
	}
	const user = encodeURIComponent(
		encodeURIComponent(JSON.stringify({ name: { firstName: 'Anna', lastName: 'Lee' }, email: 'a@b.c' }))
	);

	type Case = [string, 'Google' | 'Apple', (state: string, nonce: string) => string, 'failed' | 'pending' | unknown[]];
	const cases: Case[] = [
		['a Google error in the query', 'Google', () => 'velmora://google-callback?error=access_denied', 'failed'],
		[
			'a Google error in the fragment',
			'Google',
			(s) => `velmora://google-callback#state=${s}&error=access_denied`,
			'failed'
		],
		[
			'a Google ID token with the state',
			'Google',
			(s) => `velmora://google-callback#id_token=T-1&state=${s}`,
			['google', 'T-1']
		],
		[
			'a Google ID token with another state',
			'Google',
			() => 'velmora://google-callback#id_token=T-1&state=0f0f',
			'pending'
		],
		['a Google ID token without a state', 'Google', () => 'velmora://google-callback#id_token=T-1', 'pending'],
		['a Google callback with nothing', 'Google', (s) => `velmora://google-callback?state=${s}`, 'failed'],
		[
			'a Google code with another state',
			'Google',
			() => `${GOOGLE_MOBILE_REDIRECT_URI}?code=C-1&state=0f0f`,
			'pending'
		],
		[
			'a Google result while Apple is pending',
			'Apple',
			() => 'velmora://google-callback?error=access_denied',
			'pending'
		],
		[
			'an Apple ID token and user in the query',
			'Apple',
			(_s, n) => `velmora://apple-callback?id_token=${jwt({ nonce: n })}&user=${user}`,
			['apple', 'NONCE', 'Anna', 'Lee']
		],
		[
			'an Apple ID token in the fragment',
			'Apple',
			(_s, n) => `velmora://apple-callback#id_token=${jwt({ nonce: n })}`,
			['apple', 'NONCE', undefined, undefined]
		],
		[
			'an Apple user record that is no JSON',
			'Apple',
			(_s, n) => `velmora://apple-callback?id_token=${jwt({ nonce: n })}&user=%7Bnope`,
			['apple', 'NONCE', undefined, undefined]
		],
		[
			'an Apple ID token with another nonce',
			'Apple',
			() => `velmora://apple-callback?id_token=${jwt({ nonce: 'e'.repeat(32) })}&user=${user}`,
			'pending'
		],
		['an Apple error', 'Apple', () => 'velmora://apple-callback?error=user_cancelled_authorize', 'failed'],
		['an Apple callback without a token', 'Apple', () => 'velmora://apple-callback?state=port:1', 'failed'],
		[
			'an Apple result while Google is pending',
			'Google',
			(_s, n) => `velmora://apple-callback#id_token=${jwt({ nonce: n })}`,
			'pending'
		]
	];

	it.each(cases)('%s', async (_name, provider, link, outcome) => {
		await openWithLinks();
		const state = provider === 'Google' ? await startGoogle() : '';
		const nonce = provider === 'Apple' ? await startApple() : '';
		const text = link(state, nonce);
		emitHostEvent('deep-link', text);
		if (outcome === 'pending') {
			await pause();
			expect(restore.external).not.toHaveBeenCalled();
			expect(pendingOn(provider === 'Google' ? 'google' : 'apple')).toBe(true);
		} else if (outcome === 'failed') {
			await settle(() => toasts.some(([kind]) => kind === 'error'));
			expect(toasts.filter(([kind]) => kind === 'error')).toEqual([['error', LOGIN_FAILED]]);
			expect(box()).toBe(LOGIN_FAILED);
			expect(document.querySelector('[data-slot="provider-status"]')).toBeNull();
			expect(restore.external).not.toHaveBeenCalled();
		} else {
			await settle(() => goto.mock.calls.length > 0);
			const token = new URLSearchParams(text.split(/[?#]/)[1]).get('id_token');
			const expected = (outcome as unknown[]).map((a) => (a === 'NONCE' ? token : a));
			expect(restore.external).toHaveBeenCalledWith(...expected);
		}
	});

	it('exchanges a desktop code with the verifier of its own attempt (PKCE, S256)', async () => {
		await backend.fake.addAccount({ userId: 'u-g', email: 'g@example.com', googleCode: 'C-1' });
		await openWithLinks();
		await startGoogle(40007);
		const challenge = new URL(openedUrls().at(-1)!).searchParams.get('code_challenge')!;
		await backend.fake.googleAuthorize('C-1', challenge, 'S256');
		emitHostEvent('google-oauth-code', 'C-1');
		await settle(() => goto.mock.calls.length > 0);
		expect(restore.external.mock.calls[0]?.[0]).toBe('google');
		const [sent] = await backend.fake.requests('/token');
		const form = new URLSearchParams(sent.body);
		const verifier = form.get('code_verifier')!;
		expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
		expect(createHash('sha256').update(verifier).digest('base64url')).toBe(challenge);
		expect([...form.keys()]).toEqual([
			'code',
			'client_id',
			'client_secret',
			'redirect_uri',
			'grant_type',
			'code_verifier'
		]);
		expect(form.get('redirect_uri')).toBe('http://localhost:40007');
	});

	it('exchanges a Google code as the mobile client does', async () => {
		await backend.fake.addAccount({ userId: 'u-g', email: 'g@example.com', googleCode: 'C/1' });
		await openWithLinks();
		const state = await startGoogle();
		emitHostEvent('deep-link', `${GOOGLE_MOBILE_REDIRECT_URI}?code=C%2F1&state=${state}`);
		await settle(() => goto.mock.calls.length > 0);
		const [provider, idToken] = restore.external.mock.calls[0] as [string, string];
		expect(provider).toBe('google');
		expect(JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url').toString())).toMatchObject({
			email: 'g@example.com',
			aud: GOOGLE_MOBILE_CLIENT_ID
		});
		const [sent] = await backend.fake.requests('/token');
		expect(sent.body).toBe(
			new URLSearchParams({
				code: 'C/1',
				client_id: GOOGLE_MOBILE_CLIENT_ID,
				redirect_uri: GOOGLE_MOBILE_REDIRECT_URI,
				grant_type: 'authorization_code'
			}).toString()
		);
	});

	it('skips an address it has handled before, the start link too', async () => {
		const seen = 'velmora://google-callback?error=stale';
		await openWithLinks([seen]);
		await startGoogle();
		emitHostEvent('deep-link', seen);
		await pause();
		expect(pendingOn('google')).toBe(true);
		emitHostEvent('deep-link', 'velmora://google-callback?error=fresh');
		await settle(() => toasts.some(([kind]) => kind === 'error'));
		expect(document.querySelector('[data-slot="provider-status"]')).toBeNull();
	});

	it('leaves the start links alone after a provider sign-in, and logs a failure to read them', async () => {
		backend.host.mockCommand('plugin:deep-link|get_current', () => {
			throw new Error('no plugin');
		});
		await openReady();
		await vi.waitFor(() =>
			expect(console.error).toHaveBeenCalledWith('Failed to get initial deep link:', expect.anything())
		);
		unmount(component!);
		component = null;

		localStorage.setItem('velmora_block_deeplink', '1');
		await openReady();
		expect(hostCalls('plugin:deep-link|get_current')).toHaveLength(1);
	});
});
