// Obtaining an account and a session: sign-in (e-mail, username, Google or
// Apple), registration, the verification mail, the password reset and the
// username choice. These run without a session, so they go straight through
// the HTTP plugin with only `Content-Type`: no application headers, no
// correlation id, no bearer token (the username choice sends the token).
import { parseApiError } from '$lib/api/client';
import { sendRequest, UserFacingError, userMessageFor } from '$lib/api/failures';
import { withAccessToken } from '$lib/api/authorized';
import { isRecord } from '$lib/api/guards';
import { API_BASE } from '$lib/config';
import { completeAccountChange, currentAccountGeneration } from '$lib/account/account-generation';
import { EmailVerificationError } from './errors';
import { activateUploadQueue, resetAccountState, signOutFinished, startTokenRefreshTimer } from './session';
import { currentUser, saveProfile, user, type UserProfile } from './state.svelte';
import { handTokensToHost } from './stored-pair';

export interface LoginResult {
	success: boolean;
	message?: string;
	requiresEmailVerification?: boolean;
	email?: string;
}

export interface ResendResult {
	success: boolean;
	message?: string;
	retryAfterSeconds?: number;
}

/** A sign-in reply: the profile with its token pair. */
export type SignInReply = UserProfile & { token: string; refreshToken: string };

/** A request that gets no reply fails with NetworkError, whose text is the network failure's. */
/** `token` signs the request as that account (none: a request before sign-in). */
function post(path: string, body: unknown, token: string | null = null): Promise<Response> {
	return sendRequest(`${API_BASE}${path}`, {
		method: 'POST',
		headers: withAccessToken({ 'Content-Type': 'application/json' }, token),
		body: JSON.stringify(body)
	});
}

/** The reply's JSON object, or null when the body is not JSON. */
async function jsonOf(res: Response): Promise<Record<string, unknown> | null> {
	try {
		const value: unknown = JSON.parse(await res.text());
		return isRecord(value) ? value : {};
	} catch {
		return null;
	}
}

/**
 * The JSON of a good reply to a request whose answer only confirms it; an empty
 * or non-JSON body is still a success (its text is logged, never shown).
 */
async function confirmation(res: Response, what: string): Promise<Record<string, unknown>> {
	const text = await res.text();
	if (!text.trim()) return {};
	try {
		const value: unknown = JSON.parse(text);
		return isRecord(value) ? value : {};
	} catch {
		console.warn(`${what}: the reply ${res.status} is not JSON:`, text.slice(0, 200));
		return {};
	}
}

const textOf = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

interface SignInKind {
	path: string;
	reason: string;
	logText: string;
	/** The failure of a reply outside 200-299. */
	failure(res: Response): Promise<Error>;
	/** userId and email handed to the host. */
	hostIdentity(reply: SignInReply): { userId: string; email: string };
}

function credentialFailure(invalidText: string, typedEmail: string) {
	return async (res: Response): Promise<Error> => {
		if (res.status === 401) return new UserFacingError(invalidText);
		if (res.status === 423)
			return new UserFacingError('Account blocked due to failed attempts. Check your email for instructions.');
		const body = await jsonOf(res);
		// Not the API's error shape: the sign-in page shows its own failure text.
		if (!body) return new Error(`Sign-in reply ${res.status} ${res.statusText} without a JSON body`);
		if (body.requiresEmailVerification === true) {
			return new EmailVerificationError(
				textOf(body.error) ?? 'Please verify your email before logging in.',
				textOf(body.email) ?? typedEmail
			);
		}
		return new UserFacingError(textOf(body.error) ?? textOf(body.message) ?? 'Login failed');
	};
}

/** Steps shared by the three kinds of sign-in, after a good reply. */
async function completeSignIn(kind: SignInKind, body: unknown): Promise<SignInReply> {
	await signOutFinished();
	const res = await post(kind.path, body);
	if (!res.ok) throw await kind.failure(res);
	const reply = JSON.parse(await res.text()) as SignInReply;

	await resetAccountState(kind.reason);
	const ours = currentAccountGeneration();
	try {
		const { userId, email } = kind.hostIdentity(reply);
		await handTokensToHost(reply.token, reply.refreshToken, userId, email);
		currentUser.set(reply);
		saveProfile(reply);
	} catch (error) {
		// The previous account's data are gone, but unless another account change took
		// over meanwhile, the change ends here: authorised work must not keep failing.
		if (currentAccountGeneration() === ours) completeAccountChange();
		throw error;
	}
	completeAccountChange();
	await activateUploadQueue(false);
	startTokenRefreshTimer();
	return reply;
}

async function signIn(kind: SignInKind, body: unknown): Promise<SignInReply> {
	try {
		return await completeSignIn(kind, body);
	} catch (error) {
		console.error(kind.logText, error);
		throw error;
	}
}

export function loginWithEmail(email: string, password: string): Promise<SignInReply> {
	return signIn(
		{
			path: '/login-with-email',
			reason: 'email login',
			logText: 'Login error:',
			failure: credentialFailure('Invalid email or password.', email),
			hostIdentity: () => ({ userId: email, email })
		},
		{ email, password }
	);
}

export function loginWithUsername(username: string, password: string): Promise<SignInReply> {
	return signIn(
		{
			path: '/login-with-username',
			reason: 'username login',
			logText: 'Login error:',
			failure: credentialFailure('Invalid username or password.', ''),
			hostIdentity: (reply) => ({ userId: username, email: reply.email ?? '' })
		},
		{ username, password }
	);
}

export function loginWithExternal(
	provider: 'google' | 'apple',
	idToken: string,
	firstName?: string,
	lastName?: string,
	clientId?: string
): Promise<SignInReply> {
	const body: Record<string, string> = { provider, idToken };
	if (firstName) body.firstName = firstName;
	if (lastName) body.lastName = lastName;
	if (clientId) body.clientId = clientId;
	return signIn(
		{
			path: '/login-external',
			reason: 'external login',
			logText: 'External login error:',
			failure: async (res) => {
				const reply = await jsonOf(res);
				if (!reply) return new UserFacingError('Login failed. Please try again.');
				return new UserFacingError(textOf(reply.error) ?? textOf(reply.message) ?? 'External login failed');
			},
			hostIdentity: (reply) => ({ userId: reply.email ?? '', email: reply.email ?? '' })
		},
		body
	);
}

export async function loginUser(identifier: string, password: string): Promise<LoginResult> {
	if (!identifier || !password) return { success: false, message: 'Email/username and password are required' };
	try {
		if (identifier.includes('@')) await loginWithEmail(identifier, password);
		else await loginWithUsername(identifier, password);
		return { success: true };
	} catch (error) {
		console.error('Login error:', error);
		if (error instanceof EmailVerificationError) {
			return {
				success: false,
				message: error.message || 'Please verify your email before logging in.',
				requiresEmailVerification: true,
				email: error.email
			};
		}
		// A host or transport text is not for the user: without a message the page shows its own.
		const message = userMessageFor(error, '');
		return message ? { success: false, message } : { success: false };
	}
}

export async function registerUser(
	username: string,
	email: string,
	password: string,
	firstName: string,
	lastName: string
): Promise<unknown> {
	const res = await post('/register', { username, email, password, firstName, lastName });
	if (!res.ok) throw await parseApiError(res, "We couldn't create the account. Please try again.");
	return confirmation(res, 'Registration');
}

export async function resendVerificationEmail(email: string): Promise<ResendResult> {
	const fallback = 'Failed to resend verification email';
	try {
		const res = await post('/users/resend-verification', { email });
		if (res.ok) return { success: true };
		const body = await jsonOf(res);
		const result: ResendResult = { success: false, message: textOf(body?.error) ?? textOf(body?.message) ?? fallback };
		if (typeof body?.retryAfterSeconds === 'number' && body.retryAfterSeconds !== 0) {
			result.retryAfterSeconds = body.retryAfterSeconds;
		}
		return result;
	} catch (error) {
		console.error('Resend verification error:', error);
		return { success: false, message: userMessageFor(error, fallback) };
	}
}

async function passwordRequest(path: string, body: unknown, fallback: string, logText: string): Promise<unknown> {
	try {
		const res = await post(path, body);
		if (!res.ok) {
			const reply = await jsonOf(res);
			if (reply) throw new UserFacingError(textOf(reply.message) ?? fallback);
			throw new UserFacingError(res.statusText || fallback);
		}
		return await confirmation(res, logText);
	} catch (error) {
		console.error(logText, error);
		throw error;
	}
}

export function requestPasswordReset(email: string): Promise<unknown> {
	return passwordRequest(
		'/users/password-reset',
		{ email },
		'Failed to request password reset',
		'Password reset request error:'
	);
}

export function confirmPasswordReset(token: string, newPassword: string): Promise<unknown> {
	return passwordRequest(
		'/users/password-reset/confirm',
		{ token, newPassword },
		'Failed to confirm password reset',
		'Password reset confirmation error:'
	);
}

/** Chooses the username; the route guard then stops sending the user to the username page. */
export async function setUsername(username: string): Promise<Record<string, unknown>> {
	const token = user()?.token;
	if (!token) throw new Error('Not authenticated');
	const res = await post('/users/set-username', { username }, token);
	if (!res.ok) {
		const body = await jsonOf(res);
		throw new UserFacingError(textOf(body?.error) ?? 'Failed to set username');
	}
	const reply = await confirmation(res, 'Set username');
	const profile = user();
	if (profile) {
		const chosen = typeof reply.username === 'string' ? reply.username : username;
		const next: UserProfile = { ...profile, username: chosen, requiresUsername: false };
		currentUser.set(next);
		saveProfile(next);
	}
	return reply;
}
