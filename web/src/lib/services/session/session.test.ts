import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRequestData } from '$lib/api';
import { API_BASE, LEGACY_SNAPSHOT_PASSWORD } from '$lib/config';
import {
	AccountChangedError,
	currentAccountGeneration,
	isAccountGenerationCurrent,
	resetAccountGenerationForTests
} from '$lib/account/account-generation';
import { useFakeBackend } from '../../../../tests/fake-backend';
import { installTokenHost, tokenFor, type TokenHost } from '../../../../tests/token-host';
import { AuthSessionExpiredError, AuthTemporarilyUnavailableError } from './errors';
import {
	getAuthenticationStatus,
	getCurrentUserId,
	getValidAuthToken,
	initializeAuth,
	logout,
	refreshToken,
	resetSessionForTests,
	setSignOutReloadForTests
} from './session';
import {
	authSessionStatus,
	currentUser,
	sessionRecoveryActive,
	sessionRestored,
	USER_STORAGE_KEY
} from './state.svelte';
import { forgetLegacySnapshotForTests } from './stored-pair';
import { isTokenExpired, userIdOfToken } from '$lib/account/tokens';
import { provideSessionAccess } from '$lib/api/session-access';
import { sessionAccessOfPage } from '$lib/services/session/session';

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
let tokens: TokenHost;
let reloads: number;

function saved(): Record<string, unknown> | null {
	const text = localStorage.getItem(USER_STORAGE_KEY);
	return text === null ? null : JSON.parse(text);
}

function signedInAs(profile: Record<string, unknown>) {
	currentUser.set(profile);
	localStorage.setItem(USER_STORAGE_KEY, JSON.stringify({ ...profile, token: undefined, refreshToken: undefined }));
}

beforeEach(() => {
	// The client asks this session for its token, as the page's wiring joins them.
	provideSessionAccess(sessionAccessOfPage);
	localStorage.clear();
	resetSessionForTests();
	resetAccountGenerationForTests();
	forgetLegacySnapshotForTests();
	reloads = 0;
	setSignOutReloadForTests(() => reloads++);
	tokens = installTokenHost(backend.host);
	for (const level of ['info', 'warn', 'error', 'debug'] as const)
		vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
	vi.useRealTimers();
});

describe('token functions', () => {
	it.each([
		['a valid token', tokenFor('u-1', 3600), 0, false],
		['an expired token', tokenFor('u-1', -5), 0, true],
		['a token inside the margin', tokenFor('u-1', 30), 60, true],
		['a payload without exp', `x.${btoa('{"sub":"a"}')}.s`, 60, false],
		['two parts', 'a.b', 0, true],
		['no text', null, 0, true],
		['an unreadable payload', 'a.%%%.c', 0, true]
	])('%s', (_name, token, margin, expired) => {
		expect(isTokenExpired(token, margin)).toBe(expired);
	});

	it('reads base64url payloads and the user id claims in order', () => {
		// "ÿ" in the claim makes the base64url text carry "-" or "_".
		const odd = tokenFor('ÿÿÿ~~~', 3600);
		expect(odd.split('.')[1]).toMatch(/[-_]/);
		expect(userIdOfToken(odd)).toBe('ÿÿÿ~~~');
		const claims = {
			'http://schemas.xmlsoap.org/ws/2005/05/identity/claims/nameidentifier': 'ni',
			nameid: 'n',
			sub: 's'
		};
		expect(userIdOfToken(tokenFor('s', 60, claims))).toBe('ni');
		expect(userIdOfToken(tokenFor('s', 60, { nameid: 'n' }))).toBe('n');
		expect(getCurrentUserId(null)).toBeNull();
	});
});

describe('initializeAuth', () => {
	it('restores a stored pair over the saved profile, keeping its userId and the rest', async () => {
		const token = tokenFor('u-1');
		tokens.record = {
			token,
			refreshToken: 'R-1',
			expiresAt: 0,
			userId: 'anna@example.com',
			email: 'anna@example.com',
			apiBaseUrl: null
		};
		localStorage.setItem(
			USER_STORAGE_KEY,
			JSON.stringify({ userId: 'u-1', username: 'anna', email: 'anna@example.com', userRoles: [{ roleName: 'Admin' }] })
		);
		await initializeAuth();
		expect(authSessionStatus.current).toBe('authenticated');
		expect(sessionRestored.current).toBe(true);
		expect(currentUser.current).toEqual({
			userId: 'u-1',
			username: 'anna',
			email: 'anna@example.com',
			userRoles: [{ roleName: 'Admin' }],
			isEmailVerified: true,
			token,
			refreshToken: 'R-1'
		});
		expect(saved()).not.toHaveProperty('token');
		expect(tokens.tokenCalls()).toEqual(['get_stored_auth_tokens', 'start_auth_refresh_scheduler']);
		expect(initializeAuth()).toBe(initializeAuth());
	});

	it.each([
		['an expired access token', -10, 'temporarily-unavailable'],
		['a token that is still valid', 3600, 'authenticated']
	])('with %s the status is %s', async (_name, seconds, expected) => {
		tokens.record = {
			token: tokenFor('u-1', seconds),
			refreshToken: 'R-1',
			expiresAt: 0,
			userId: 'u-1',
			email: null,
			apiBaseUrl: null
		};
		await initializeAuth();
		expect(authSessionStatus.current).toBe(expected);
		// Without a saved profile the record's identity stands in, and the userId comes from the token.
		expect(currentUser.current).toMatchObject({ userId: 'u-1', username: 'u-1', email: 'u-1' });
	});

	it('moves the pair of an old saved profile into the host first and strips it', async () => {
		const token = tokenFor('u-1');
		localStorage.setItem(
			USER_STORAGE_KEY,
			JSON.stringify({ username: 'anna', email: 'a@x.io', token, refreshToken: 'R-old' })
		);
		await initializeAuth();
		expect(tokens.tokenCalls().slice(0, 2)).toEqual(['store_auth_tokens', 'get_stored_auth_tokens']);
		expect(backend.host.calls.find((c) => c.cmd === 'store_auth_tokens')!.args.request).toMatchObject({
			token,
			refreshToken: 'R-old',
			userId: 'anna',
			email: 'a@x.io',
			apiBaseUrl: API_BASE
		});
		expect(saved()).toEqual({ username: 'anna', email: 'a@x.io', isEmailVerified: true, userId: 'u-1' });
		expect(authSessionStatus.current).toBe('authenticated');
	});

	it('with nothing ever saved signs out at once and starts no recovery', async () => {
		vi.useFakeTimers();
		const done = initializeAuth();
		await vi.advanceTimersByTimeAsync(20);
		await done;
		expect(authSessionStatus.current).toBe('unauthenticated');
		expect(sessionRestored.current).toBe(true);
		expect(tokens.tokenCalls()).toEqual(['get_stored_auth_tokens']);
		expect(sessionRecoveryActive.current).toBe(false);
		await vi.advanceTimersByTimeAsync(60_000);
		expect(tokens.tokenCalls()).toHaveLength(1);
	});

	it('with a saved profile and an empty host store enters as temporarily unavailable and recovers later', async () => {
		vi.useFakeTimers();
		localStorage.setItem(USER_STORAGE_KEY, JSON.stringify({ userId: 'u-1', username: 'anna' }));
		const done = initializeAuth();
		await vi.advanceTimersByTimeAsync(10 + 150 + 300 + 600 + 900 + 1200 + 50);
		await done;
		expect(tokens.tokenCalls()).toEqual(Array(6).fill('get_stored_auth_tokens'));
		expect(authSessionStatus.current).toBe('temporarily-unavailable');
		expect(currentUser.current).toBeNull();

		tokens.record = {
			token: tokenFor('u-1'),
			refreshToken: 'R-1',
			expiresAt: 0,
			userId: 'anna',
			email: null,
			apiBaseUrl: null
		};
		await vi.advanceTimersByTimeAsync(1000);
		expect(authSessionStatus.current).toBe('authenticated');
		expect(currentUser.current).toMatchObject({ userId: 'u-1', username: 'anna', refreshToken: 'R-1' });
		expect(tokens.tokenCalls().at(-1)).toBe('start_auth_refresh_scheduler');
		expect(sessionRecoveryActive.current).toBe(false);
	});

	it('stays signed in when the host store cannot be read right now (AUTH_TRANSIENT) and retries in the background', async () => {
		vi.useFakeTimers();
		localStorage.setItem(USER_STORAGE_KEY, JSON.stringify({ userId: 'u-1', username: 'anna' }));
		backend.host.mockCommand('get_stored_auth_tokens', () => {
			throw 'AUTH_TRANSIENT: the token store is busy';
		});
		const done = initializeAuth();
		await vi.advanceTimersByTimeAsync(5000);
		await done;
		expect(authSessionStatus.current).toBe('temporarily-unavailable');
		expect(sessionRecoveryActive.current).toBe(true);
		expect(saved()).toMatchObject({ userId: 'u-1' });

		backend.host.mockCommand('get_stored_auth_tokens', () => tokens.record);
		tokens.record = {
			token: tokenFor('u-1'),
			refreshToken: 'R-1',
			expiresAt: 0,
			userId: 'anna',
			email: null,
			apiBaseUrl: null
		};
		await vi.advanceTimersByTimeAsync(10_000);
		expect(authSessionStatus.current).toBe('authenticated');
	});
});

describe('getAuthenticationStatus', () => {
	type Case = {
		name: string;
		user?: Record<string, unknown>;
		stored?: boolean;
		savedProfile?: boolean;
		hostRefresh?: 'ok' | 'transient' | 'ended';
		pageRefresh?: { status: number; body?: unknown };
		budget?: number;
		offline?: boolean;
		before?: 'authenticated';
		expected: string;
	};
	const expired = () => ({ userId: 'u-1', username: 'anna', token: tokenFor('u-1', -1), refreshToken: 'R-1' });
	it.each<Case>([
		{ name: 'nothing anywhere', expected: 'unauthenticated' },
		{ name: 'only a saved profile', savedProfile: true, expected: 'temporarily-unavailable' },
		{ name: 'a stored pair', stored: true, expected: 'authenticated' },
		{
			name: 'a valid token in memory',
			user: { token: tokenFor('u-1'), refreshToken: 'R-1' },
			expected: 'authenticated'
		},
		{
			name: 'an expired token without refresh token',
			user: { token: tokenFor('u-1', -1) },
			expected: 'unauthenticated'
		},
		{ name: 'an expired token the host refreshes', user: expired(), hostRefresh: 'ok', expected: 'authenticated' },
		{
			name: 'a refresh that cannot be done now',
			user: expired(),
			hostRefresh: 'transient',
			pageRefresh: { status: 503, body: { error: 'down' } },
			expected: 'temporarily-unavailable'
		},
		{ name: 'a refresh that ends the session', user: expired(), hostRefresh: 'ended', expected: 'unauthenticated' },
		{
			name: 'a budget while offline',
			user: expired(),
			hostRefresh: 'ok',
			budget: 3000,
			offline: true,
			before: 'authenticated',
			expected: 'temporarily-unavailable'
		},
		{ name: 'a budget the refresh meets', user: expired(), hostRefresh: 'ok', budget: 3000, expected: 'authenticated' }
	])('$name: $expected', async (c) => {
		if (c.user) signedInAs(c.user);
		if (c.before) authSessionStatus.set(c.before);
		if (c.savedProfile) localStorage.setItem(USER_STORAGE_KEY, JSON.stringify({ username: 'anna' }));
		if (c.stored)
			tokens.record = {
				token: tokenFor('u-1'),
				refreshToken: 'R-1',
				expiresAt: 0,
				userId: 'anna',
				email: null,
				apiBaseUrl: null
			};
		if (c.user?.token)
			tokens.record = {
				token: c.user.token as string,
				refreshToken: 'R-1',
				expiresAt: 0,
				userId: 'anna',
				email: null,
				apiBaseUrl: null
			};
		if (c.hostRefresh === 'transient' || c.hostRefresh === 'ended') {
			const text = c.hostRefresh === 'ended' ? 'AUTH_SESSION_EXPIRED: Session expired.' : 'AUTH_TRANSIENT: down';
			backend.host.mockCommand('refresh_auth_token', () => Promise.reject(text));
		}
		if (c.pageRefresh) await backend.fake.script(`${API_PATH}/refresh-token`, c.pageRefresh);
		if (c.offline) vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		await expect(getAuthenticationStatus({ networkBudgetMs: c.budget })).resolves.toBe(c.expected);
		expect(authSessionStatus.current).toBe(c.expected);
		// Offline, the refresh goes on by itself and lands later.
		if (c.offline) await vi.waitFor(() => expect(authSessionStatus.current).toBe('authenticated'));
	});
});

describe('the legacy snapshot', () => {
	it('finds nothing when there is no legacy file, and opens or writes none', async () => {
		await initializeAuth();
		expect(backend.host.calls.filter((c) => c.cmd.startsWith('plugin:vaultkeep|'))).toEqual([]);
		expect(authSessionStatus.current).toBe('unauthenticated');
	});

	it('moves a legacy pair to the host and removes it from the snapshot', async () => {
		const token = tokenFor('u-9');
		tokens.legacy = new TextEncoder().encode(
			JSON.stringify({ token, refreshToken: 'R-legacy', userId: 'old@x.io', email: 'old@x.io' })
		);
		backend.host.mockCommand('plugin:fs|exists', ({ path }) => path.endsWith('/auth-tokens.hold'));
		await initializeAuth();
		expect(backend.host.calls.filter((c) => c.cmd.startsWith('plugin:vaultkeep|')).map((c) => c.cmd)).toEqual([
			'plugin:vaultkeep|initialize',
			'plugin:vaultkeep|load_client',
			'plugin:vaultkeep|create_client',
			'plugin:vaultkeep|get_store_record',
			'plugin:vaultkeep|remove_store_record',
			'plugin:vaultkeep|save'
		]);
		const init = backend.host.calls.find((c) => c.cmd === 'plugin:vaultkeep|initialize')!;
		expect(init.args).toEqual({
			snapshotPath: '/home/tester/.local/share/com.ostrand.velmora/auth-tokens.hold',
			password: LEGACY_SNAPSHOT_PASSWORD
		});
		expect(tokens.record).toMatchObject({ token, refreshToken: 'R-legacy', userId: 'old@x.io' });
		expect(tokens.legacy).toBeNull();
		expect(backend.host.calls.filter((c) => c.cmd === 'plugin:vaultkeep|save')).toHaveLength(1);
		expect(currentUser.current).toMatchObject({ token, userId: 'u-9' });
		expect(authSessionStatus.current).toBe('authenticated');
	});
});

describe('getValidAuthToken', () => {
	it('takes a newer host pair into the profile and gives the host the profile identity', async () => {
		signedInAs({
			userId: 'u-1',
			username: 'anna',
			email: 'a@x.io',
			userRoles: ['r'],
			token: tokenFor('u-1', -1),
			refreshToken: 'R-1'
		});
		tokens.record = {
			token: tokenFor('u-1', -1),
			refreshToken: 'R-1',
			expiresAt: Date.now() - 1000,
			userId: 'a@x.io',
			email: 'a@x.io',
			apiBaseUrl: null
		};
		const token = await getValidAuthToken();
		expect(token).toBe(tokens.record!.token);
		expect(currentUser.current).toMatchObject({ userId: 'u-1', userRoles: ['r'], token, refreshToken: 'R-host-1' });
		const stored = backend.host.calls.filter((c) => c.cmd === 'store_auth_tokens').at(-1)!.args.request;
		expect(stored).toMatchObject({ token, userId: 'anna', email: 'a@x.io' });
		expect(authSessionStatus.current).toBe('authenticated');
	});

	it('falls back to the page token when the host has none, and signs out when the session ended', async () => {
		const token = tokenFor('u-1', 3600);
		signedInAs({ userId: 'u-1', username: 'anna', token, refreshToken: 'R-1' });
		await expect(getValidAuthToken()).resolves.toBe(token);

		backend.host.mockCommand('get_auth_token', () => {
			throw 'AUTH_SESSION_EXPIRED: Session expired. Please log in again.';
		});
		await expect(getValidAuthToken()).resolves.toBeNull();
		expect(currentUser.current).toBeNull();
		expect(reloads).toBe(1);
	});
});

describe('refreshToken', () => {
	const profile = () => ({
		userId: 'u-1',
		username: 'anna',
		email: 'a@x.io',
		requiresUsername: false,
		userRoles: ['r']
	});

	it('makes one refresh for ten requests that meet 401 at once', async () => {
		signedInAs({ ...profile(), token: tokenFor('u-1', 3600), refreshToken: 'R-1' });
		tokens.record = {
			token: currentUser.current!.token as string,
			refreshToken: 'R-1',
			expiresAt: Date.now() + 3600_000,
			userId: 'anna',
			email: 'a@x.io',
			apiBaseUrl: null
		};
		await backend.fake.script(`${API_PATH}/horses`, ...Array(10).fill({ status: 401, body: { error: 'expired' } }), {
			status: 200,
			body: []
		});
		const answers = await Promise.all(Array.from({ length: 10 }, () => apiRequestData('/horses')));
		expect(answers).toEqual(Array(10).fill([]));
		expect(tokens.tokenCalls().filter((c) => c === 'refresh_auth_token')).toHaveLength(1);
		expect(await backend.fake.requests(`${API_PATH}/horses`)).toHaveLength(20);
	});

	it('refreshes by itself when the host cannot, keeping the whole profile', async () => {
		const old = tokenFor('u-1', -1);
		signedInAs({ ...profile(), token: old, refreshToken: 'R-1' });
		backend.host.mockCommand('refresh_auth_token', () => {
			throw 'AUTH_TRANSIENT: Token refresh failed with status 503: down';
		});
		const fresh = tokenFor('u-1', 3600, { fresh: true });
		await backend.fake.script(`${API_PATH}/refresh-token`, {
			status: 200,
			body: { token: fresh, refreshToken: 'R-2', expiresIn: 3600 }
		});
		await expect(refreshToken('R-1')).resolves.toMatchObject({ token: fresh, refreshToken: 'R-2' });

		const [sent] = await backend.fake.requests(`${API_PATH}/refresh-token`);
		expect(JSON.parse(sent!.body)).toEqual({ refreshToken: 'R-1' });
		expect(sent!.headers['content-type']).toBe('application/json');
		for (const name of ['authorization', 'x-app-platform', 'x-app-version', 'x-correlation-id'])
			expect(sent!.headers).not.toHaveProperty(name);
		expect(currentUser.current).toEqual({ ...profile(), token: fresh, refreshToken: 'R-2' });
		expect(saved()).toEqual(profile());
		expect(tokens.record).toMatchObject({ token: fresh, refreshToken: 'R-2', userId: 'anna', email: 'a@x.io' });
		expect(authSessionStatus.current).toBe('authenticated');
	});

	it.each([
		{
			name: 'a JSON 401 without shouldLogout: three attempts at once, still signed in',
			replies: [{ status: 401, body: { error: 'try later' } }],
			error: AuthTemporarilyUnavailableError,
			message: 'try later',
			attempts: 3,
			signedOut: false
		},
		{
			name: 'a 400 with a text body: signed out with the status text',
			replies: [{ status: 400, body: 'nope', headers: { 'content-type': 'text/plain' } }],
			error: AuthSessionExpiredError,
			message: 'Bad Request',
			attempts: 1,
			signedOut: true
		},
		{
			name: 'shouldLogout: signed out with the body error',
			replies: [{ status: 403, body: { error: 'Refresh token revoked', shouldLogout: true } }],
			error: AuthSessionExpiredError,
			message: 'Refresh token revoked',
			attempts: 1,
			signedOut: true
		},
		{
			name: 'a dropped connection every time: temporarily unavailable',
			replies: [{ drop: true }],
			error: AuthTemporarilyUnavailableError,
			message: 'Network error. Please check your connection.',
			attempts: 3,
			signedOut: false
		}
	])('$name', async ({ replies, error, message, attempts, signedOut }) => {
		signedInAs({ ...profile(), token: tokenFor('u-1', -1), refreshToken: 'R-1' });
		backend.host.mockCommand('refresh_auth_token', () => {
			throw 'AUTH_TRANSIENT: unreachable';
		});
		await backend.fake.script(`${API_PATH}/refresh-token`, ...replies);
		const failure = await refreshToken('R-1').catch((e) => e);
		expect(failure).toBeInstanceOf(error);
		expect(failure.message).toMatch(message);
		expect(await backend.fake.requests(`${API_PATH}/refresh-token`)).toHaveLength(attempts);
		expect(currentUser.current === null).toBe(signedOut);
		if (signedOut) await expect(getAuthenticationStatus()).resolves.toBe('unauthenticated');
	});

	it('waits 1 s and 2 s before retries the server asks for', async () => {
		signedInAs({ ...profile(), token: tokenFor('u-1', -1), refreshToken: 'R-1' });
		backend.host.mockCommand('refresh_auth_token', () => {
			throw 'AUTH_TRANSIENT: unreachable';
		});
		await backend.fake.script(`${API_PATH}/refresh-token`, { status: 503, body: { error: 'busy', shouldRetry: true } });
		const failure = await refreshToken('R-1').catch((e) => e);
		expect(failure).toBeInstanceOf(AuthTemporarilyUnavailableError);
		const at = (await backend.fake.requests(`${API_PATH}/refresh-token`)).map((r) => r.at);
		expect(at).toHaveLength(3);
		expect(at[1]! - at[0]!).toBeGreaterThanOrEqual(950);
		expect(at[2]! - at[1]!).toBeGreaterThanOrEqual(1950);
	}, 10_000);

	it('signs out without a page refresh when the host says the session ended', async () => {
		signedInAs({ ...profile(), token: tokenFor('u-1', -1), refreshToken: 'R-1' });
		backend.host.mockCommand('refresh_auth_token', () => {
			throw 'AUTH_SESSION_EXPIRED: Session expired. Please log in again.';
		});
		await expect(refreshToken('R-1')).rejects.toBeInstanceOf(AuthSessionExpiredError);
		expect(await backend.fake.requests(`${API_PATH}/refresh-token`)).toEqual([]);
		expect(currentUser.current).toBeNull();
	});

	it('drops its result when a sign-out happens meanwhile', async () => {
		signedInAs({ ...profile(), token: tokenFor('u-1', -1), refreshToken: 'R-1' });
		let answer!: (value: unknown) => void;
		backend.host.mockCommand('refresh_auth_token', () => new Promise((resolve) => (answer = resolve)));
		const pending = refreshToken('R-1');
		await vi.waitFor(() => expect(answer).toBeDefined());
		await logout();
		const storesBefore = tokens.tokenCalls().filter((c) => c === 'store_auth_tokens').length;
		answer({ token: tokenFor('u-1', 3600), refreshToken: 'R-late', expiresAt: 0, userId: 'anna', email: null });
		await expect(pending).rejects.toBeInstanceOf(AccountChangedError);
		expect(currentUser.current).toBeNull();
		expect(saved()).toBeNull();
		expect(tokens.tokenCalls().filter((c) => c === 'store_auth_tokens')).toHaveLength(storesBefore);
	});
});

describe('logout', () => {
	it('two at once make one sign-out; it clears everything and leaves authorised work refused', async () => {
		signedInAs({ userId: 'u-1', username: 'anna', token: tokenFor('u-1'), refreshToken: 'R-1' });
		tokens.record = {
			token: tokenFor('u-1'),
			refreshToken: 'R-1',
			expiresAt: Date.now() + 3600_000,
			userId: 'anna',
			email: null,
			apiBaseUrl: null
		};
		backend.host.mockCommand('plugin:fs|exists', () => true);
		await Promise.all([logout(), logout()]);
		expect(tokens.tokenCalls()).toEqual(['stop_auth_refresh_scheduler', 'clear_auth_tokens']);
		expect(backend.host.calls.filter((c) => c.cmd === 'plugin:fs|remove').map((c) => c.args.path)).toEqual([
			'/home/tester/.local/share/com.ostrand.velmora/auth-tokens.json'
		]);
		expect(reloads).toBe(1);
		expect(currentUser.current).toBeNull();
		expect(saved()).toBeNull();
		expect(localStorage.getItem('velmora_block_deeplink')).toBe('1');
		expect(tokens.record).toBeNull();
		expect(isAccountGenerationCurrent(currentAccountGeneration())).toBe(false);
		await expect(getValidAuthToken()).rejects.toBeInstanceOf(AccountChangedError);
	});
});
