import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClientError, authorizationFor, hostApiRequest } from '$lib/api';
import { API_BASE } from '$lib/config';
import {
	currentAccountGeneration,
	isAccountGenerationCurrent,
	resetAccountGenerationForTests
} from '$lib/account/account-generation';
import { provideVideoQueue, videoQueue, type VideoUploadQueue } from '$lib/services/upload-queue-contract';
import { getCurrentUserProfile, updateUser } from '$lib/services/users';
import { provideAccountStores } from '$lib/account/account-stores';
import { useFakeBackend } from '../../../../tests/fake-backend';
import { installTokenHost, tokenFor, type TokenHost } from '../../../../tests/token-host';
import { EmailVerificationError } from './errors';
import { logout, resetSessionForTests, setSignOutReloadForTests } from './session';
import {
	confirmPasswordReset,
	loginUser,
	loginWithEmail,
	loginWithExternal,
	registerUser,
	requestPasswordReset,
	resendVerificationEmail,
	setUsername
} from './sign-in';
import { authSessionStatus, currentUser, USER_STORAGE_KEY } from './state.svelte';
import { forgetLegacySnapshotForTests } from './stored-pair';
import { emptyVideoQueue, idleAccountStores } from '$lib/testing/wiring';
import { provideSessionAccess } from '$lib/api/session-access';
import { sessionAccessOfPage } from '$lib/services/session/session';

const log = vi.hoisted(() => [] as string[]);
// A cache in memory, so the profile requests can be counted.
vi.mock('$lib/cache/advanced-cache', () => {
	const entries = new Map<string, unknown>();
	return {
		CacheKeys: { USER_PROFILE: 'user-profile' },
		advancedCache: {
			withCache: async <T>(key: string, fetch: () => Promise<T>) => {
				if (!entries.has(key)) entries.set(key, await fetch());
				return entries.get(key) as T;
			},
			delete: async (key: string) => void entries.delete(key),
			clear: async () => entries.clear()
		}
	};
});

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
const ANNA = {
	userId: 'u-anna',
	email: 'anna@example.com',
	username: 'anna',
	password: 'Secret1!',
	firstName: 'Anna',
	userRoles: [{ roleName: 'Admin' }]
};
let tokens: TokenHost;

/** Stores that record what the account change does to them; the notifications fail. */
function recordingStores() {
	const queue: VideoUploadQueue = {
		...videoQueue(),
		suspend: () => void log.push('queue suspend'),
		activateForUser: async (userId, options) => void log.push(`queue ${userId} ${options.claimUnownedLegacyItems}`)
	};
	provideVideoQueue(queue);
	provideAccountStores({
		...idleAccountStores(),
		analysisStore: { clearAllStates: () => void log.push('analysis') },
		notificationStore: {
			resetForAccountChange: () => {
				log.push('notifications');
				throw new Error('hub gone');
			}
		},
		videoQueue: queue
	});
}

beforeEach(async () => {
	// The client asks this session for its token, as the page's wiring joins them.
	provideSessionAccess(sessionAccessOfPage);
	localStorage.clear();
	resetSessionForTests();
	resetAccountGenerationForTests();
	forgetLegacySnapshotForTests();
	setSignOutReloadForTests(() => {});
	tokens = installTokenHost(backend.host);
	await backend.fake.addAccount(ANNA);
	for (const level of ['info', 'warn', 'error', 'debug'] as const)
		vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
	provideVideoQueue(emptyVideoQueue());
	log.length = 0;
});

describe('signing in', () => {
	it('clears the previous account in order, hands the pair over, then starts the session', async () => {
		recordingStores();
		const result = await loginUser('anna@example.com', 'Secret1!');
		expect(result).toEqual({ success: true });

		expect(log).toEqual(['analysis', 'notifications', 'queue suspend', 'queue u-anna false']);
		expect(console.error).toHaveBeenCalledWith('Failed to clear notifications during email login:', expect.any(Error));
		expect(tokens.tokenCalls()).toEqual(['store_auth_tokens', 'start_auth_refresh_scheduler']);
		const stored = backend.host.calls.find((c) => c.cmd === 'store_auth_tokens')!.args.request;
		expect(stored).toMatchObject({
			userId: 'anna@example.com',
			email: 'anna@example.com',
			refreshToken: expect.stringMatching(/^refresh-/)
		});

		const user = currentUser.current!;
		expect(user).toMatchObject({
			userId: 'u-anna',
			username: 'anna',
			userRoles: [{ roleName: 'Admin' }],
			token: stored.token
		});
		expect(JSON.parse(localStorage.getItem(USER_STORAGE_KEY)!)).toEqual({
			...user,
			token: undefined,
			refreshToken: undefined
		});
		expect(localStorage.getItem(USER_STORAGE_KEY)).not.toContain('refresh-');
		expect(authSessionStatus.current).toBe('authenticated');
		expect(isAccountGenerationCurrent(currentAccountGeneration())).toBe(true);

		const [sent] = await backend.fake.requests(`${API_PATH}/login-with-email`);
		expect(JSON.parse(sent!.body)).toEqual({ email: 'anna@example.com', password: 'Secret1!' });
		for (const name of ['authorization', 'x-app-platform', 'x-correlation-id'])
			expect(sent!.headers).not.toHaveProperty(name);
	});

	it('signs in by username when the identifier has no "@", handing over the reply e-mail', async () => {
		await loginUser('anna', 'Secret1!');
		expect(tokens.record).toMatchObject({ userId: 'anna', email: 'anna@example.com' });
	});

	it('waits for a running sign-out before it sends', async () => {
		currentUser.set({ userId: 'u-old', token: tokenFor('u-old'), refreshToken: 'R' });
		let finishClear!: () => void;
		backend.host.mockCommand(
			'clear_auth_tokens',
			() => new Promise<null>((resolve) => (finishClear = () => resolve(null)))
		);
		const out = logout();
		const signIn = loginWithEmail('anna@example.com', 'Secret1!');
		await vi.waitFor(() => expect(finishClear).toBeTypeOf('function'));
		const clearedAt = Date.now();
		finishClear();
		await out;
		await signIn;
		// Sent only once the sign-out had finished.
		const [sent] = await backend.fake.requests(`${API_PATH}/login-with-email`);
		expect(sent.at).toBeGreaterThanOrEqual(clearedAt);
		expect(await backend.fake.requests(`${API_PATH}/login-with-email`)).toHaveLength(1);
		expect(currentUser.current).toMatchObject({ userId: 'u-anna' });
	});

	it('leaves the app usable when the host refuses the pair after the reset', async () => {
		backend.host.mockCommand('store_auth_tokens', () => {
			throw 'Failed to persist auth tokens: disk full';
		});
		await expect(loginWithEmail('anna@example.com', 'Secret1!')).rejects.toBe(
			'Failed to persist auth tokens: disk full'
		);
		expect(isAccountGenerationCurrent(currentAccountGeneration())).toBe(true);
		expect(currentUser.current).toBeNull();
		backend.host.mockCommand('host_api_request', () => ({ ok: true }));
		await expect(hostApiRequest('/horses')).resolves.toEqual({ ok: true });
	});

	it.each([
		[
			'a wrong e-mail password',
			'anna@example.com',
			'nope',
			{ status: 401 },
			{ success: false, message: 'Invalid email or password.' }
		],
		[
			'a wrong username password',
			'anna',
			'nope',
			{ status: 401 },
			{ success: false, message: 'Invalid username or password.' }
		],
		[
			'a blocked account',
			'anna@example.com',
			'x',
			{ status: 423, body: 'locked' },
			{ success: false, message: 'Account blocked due to failed attempts. Check your email for instructions.' }
		],
		[
			'an unverified e-mail sign-in',
			'anna@example.com',
			'x',
			{ status: 403, body: { requiresEmailVerification: true } },
			{
				success: false,
				message: 'Please verify your email before logging in.',
				requiresEmailVerification: true,
				email: 'anna@example.com'
			}
		],
		[
			'an unverified username sign-in',
			'anna',
			'x',
			{ status: 403, body: { requiresEmailVerification: true, error: 'Verify first' } },
			{ success: false, message: 'Verify first', requiresEmailVerification: true, email: '' }
		],
		[
			'a server message',
			'anna',
			'x',
			{ status: 500, body: { message: 'Down for maintenance' } },
			{ success: false, message: 'Down for maintenance' }
		],
		// Not the API's shape: no message, so the page shows its own failure text.
		[
			'a text reply',
			'anna',
			'x',
			{ status: 502, body: '<html>', headers: { 'content-type': 'text/html' } },
			{ success: false }
		],
		[
			'no reply at all',
			'anna',
			'x',
			{ drop: true },
			{ success: false, message: 'Network error. Please check your connection.' }
		],
		['an empty password', 'anna', '', null, { success: false, message: 'Email/username and password are required' }]
	])('answers %s', async (_name, identifier, password, reply, expected) => {
		if (reply) {
			await backend.fake.script(`${API_PATH}/login-with-email`, reply);
			await backend.fake.script(`${API_PATH}/login-with-username`, reply);
		}
		await expect(loginUser(identifier, password)).resolves.toEqual(expected);
		if (!reply) expect(await backend.fake.requests()).toEqual([]);
		expect(currentUser.current).toBeNull();
		expect(tokens.record).toBeNull();
	});

	it('gives the external sign-in its own failure texts and body fields', async () => {
		await backend.fake.script(`${API_PATH}/login-external`, { status: 401, body: { error: 'Google token rejected' } });
		await expect(loginWithExternal('google', 'id-tok', 'Anna')).rejects.toThrow('Google token rejected');
		const [sent] = await backend.fake.requests(`${API_PATH}/login-external`);
		expect(JSON.parse(sent!.body)).toEqual({ provider: 'google', idToken: 'id-tok', firstName: 'Anna' });

		const token = tokenFor('u-ext');
		await backend.fake.script(`${API_PATH}/login-external`, {
			status: 200,
			body: { userId: 'u-ext', email: 'e@x.io', token, refreshToken: 'R-e' }
		});
		await loginWithExternal('apple', 'id-2', undefined, undefined, 'web-client');
		expect(tokens.record).toMatchObject({ token, userId: 'e@x.io', email: 'e@x.io' });
	});

	it('raises EmailVerificationError from the e-mail sign-in itself', async () => {
		await backend.fake.addAccount({
			userId: 'u-new',
			email: 'new@x.io',
			username: 'newbie',
			password: 'pw',
			isEmailVerified: false
		});
		const error = await loginWithEmail('new@x.io', 'pw').catch((e) => e);
		expect(error).toBeInstanceOf(EmailVerificationError);
		expect(error.email).toBe('new@x.io');
	});
});

describe('account requests without a session', () => {
	it('registration fails with the ApiClientError of the reply and does not sign in', async () => {
		await backend.fake.script(`${API_PATH}/register`, {
			status: 409,
			body: { code: 'USERNAME_ALREADY_EXISTS', message: 'Username taken', validationErrors: { username: 'taken' } }
		});
		const error = await registerUser('anna', 'a@x.io', 'Secret1!', 'A', 'B').catch((e) => e);
		expect(error).toBeInstanceOf(ApiClientError);
		expect(error).toMatchObject({
			status: 409,
			code: 'USERNAME_ALREADY_EXISTS',
			validationErrors: { username: ['taken'] }
		});
		// A good reply without JSON still made the account: it is no failure.
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await backend.fake.script(`${API_PATH}/register`, { status: 200, body: '' });
		await expect(registerUser('anna', 'a@x.io', 'x', 'A', 'B')).resolves.toEqual({});
		await backend.fake.script(`${API_PATH}/register`, {
			status: 201,
			body: 'Created',
			headers: { 'content-type': 'text/plain' }
		});
		await expect(registerUser('anna', 'a@x.io', 'x', 'A', 'B')).resolves.toEqual({});
		expect(tokens.tokenCalls()).toEqual([]);
	});

	it.each([
		['a JSON message', { status: 400, body: { message: 'Unknown address' } }, 'Unknown address'],
		['JSON without message', { status: 400, body: { error: 'x' } }, 'Failed to request password reset'],
		['a text body', { status: 400, body: 'bad', headers: { 'content-type': 'text/plain' } }, 'Bad Request']
	])('a password reset with %s fails with its text', async (_name, reply, message) => {
		await backend.fake.script(`${API_PATH}/users/password-reset`, reply);
		await expect(requestPasswordReset('a@x.io')).rejects.toThrow(message);
	});

	it('confirms a reset and resends the verification mail with the retry time', async () => {
		await backend.fake.script(`${API_PATH}/users/password-reset/confirm`, { status: 200, body: { ok: true } });
		await expect(confirmPasswordReset('tok', 'NewSecret1!')).resolves.toEqual({ ok: true });
		const [sent] = await backend.fake.requests(`${API_PATH}/users/password-reset/confirm`);
		expect(JSON.parse(sent!.body)).toEqual({ token: 'tok', newPassword: 'NewSecret1!' });

		await backend.fake.script(`${API_PATH}/users/resend-verification`, {
			status: 429,
			body: { error: 'Too soon', retryAfterSeconds: 42 }
		});
		await expect(resendVerificationEmail('a@x.io')).resolves.toEqual({
			success: false,
			message: 'Too soon',
			retryAfterSeconds: 42
		});
		await backend.fake.script(`${API_PATH}/users/resend-verification`, { drop: true });
		await expect(resendVerificationEmail('a@x.io')).resolves.toMatchObject({
			success: false,
			message: 'Network error. Please check your connection.'
		});
	});
});

describe('signed-in account requests', () => {
	it('sets the username with the in-memory token and updates the profile', async () => {
		await expect(setUsername('anna2')).rejects.toThrow('Not authenticated');
		expect(await backend.fake.requests()).toEqual([]);

		await loginUser('anna@example.com', 'Secret1!');
		const token = currentUser.current!.token;
		await backend.fake.script(`${API_PATH}/users/set-username`, { status: 200, body: { username: 'anna2' } });
		await setUsername('anna2');
		const [sent] = await backend.fake.requests(`${API_PATH}/users/set-username`);
		expect(sent!.headers.authorization).toBe(authorizationFor(token!));
		expect(currentUser.current).toMatchObject({ username: 'anna2', requiresUsername: false, userId: 'u-anna' });
		expect(JSON.parse(localStorage.getItem(USER_STORAGE_KEY)!).username).toBe('anna2');
	});

	it('reads the profile through the cache and forgets it after an update', async () => {
		await loginUser('anna@example.com', 'Secret1!');

		expect(await getCurrentUserProfile()).toMatchObject({ userId: 'u-anna', username: 'anna' });
		await getCurrentUserProfile();
		expect(await backend.fake.requests(`${API_PATH}/users/me`)).toHaveLength(1);

		await backend.fake.script(`${API_PATH}/users/u-anna`, { status: 200, body: { ok: true } }, { method: 'PUT' });
		await updateUser('u-anna', { username: 'anna' });
		await getCurrentUserProfile();
		expect(await backend.fake.requests(`${API_PATH}/users/me`)).toHaveLength(2);
		const [put] = await backend.fake.requests(`${API_PATH}/users/u-anna`);
		expect(put!.headers).toMatchObject({
			'x-app-platform': 'desktop-linux',
			authorization: expect.stringMatching(new RegExp(`^${authorizationFor('')}\\S`))
		});
	});
});
