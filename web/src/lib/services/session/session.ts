// The page's authority on who is signed in: restores the session from the
// host's token store, hands out valid access tokens, refreshes a rejected
// session, signs out, and clears an account's data on every change of account.
// The host owns the tokens; the page keeps the pair in memory only.
import { API_BASE } from '$lib/config';
import { invoke } from '$lib/host';
import { sendRequest } from '$lib/api/failures';
import type { SessionAccess } from '$lib/api/session-access';
import {
	assertAccountGeneration,
	beginAccountChange,
	currentAccountGeneration,
	isAccountChangedError
} from '$lib/account/account-generation';
import { clearAccountStores } from '$lib/account/account-stores';
import { videoQueue } from '$lib/services/upload-queue-contract';
import { AuthSessionExpiredError, AuthTemporarilyUnavailableError, endsSession, failureText } from './errors';
import {
	authSessionStatus,
	blockDeepLinkAfterSignOut,
	currentUser,
	oldProfileTokens,
	readSavedProfile,
	removeSavedProfile,
	saveProfile,
	savedProfileExists,
	sessionRecoveryActive,
	sessionRestored,
	status,
	user,
	type AuthSessionStatus,
	type UserProfile
} from './state.svelte';
import {
	deleteTokenFile,
	handTokensToHost,
	readHostStore,
	readStoredPair,
	removeLegacyRecord,
	type StoredTokenRecord
} from './stored-pair';
import { isTokenExpired, userIdOfToken } from '$lib/account/tokens';
import { backoffDelay } from '$lib/utils/backoff';

const START_DELAY_MS = 10;
const START_RETRY_WAITS_MS = [150, 300, 600, 900, 1200];
const RECOVERY_WAITS_MS = [1000, 2000, 3000, 8000, 15000, 30000];
const EXPIRY_MARGIN_S = 60;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- tokens in memory -----------------------------------------------------------

export function getToken(): string | null {
	return user()?.token ?? null;
}

export function getCurrentUserId(token: string | null = getToken()): string | null {
	return token ? userIdOfToken(token) : null;
}

export function isAuthenticated(): boolean {
	try {
		const token = getToken();
		return !!token && !isTokenExpired(token, EXPIRY_MARGIN_S);
	} catch {
		return false;
	}
}

function setStatus(next: AuthSessionStatus): AuthSessionStatus {
	authSessionStatus.set(next);
	return next;
}

const statusForToken = (token: string | undefined): AuthSessionStatus =>
	token && !isTokenExpired(token, EXPIRY_MARGIN_S) ? 'authenticated' : 'temporarily-unavailable';

/** The stored pair becomes the session, on top of the saved profile (which keeps its userId). */
function adoptPair(record: StoredTokenRecord): void {
	const saved = readSavedProfile();
	const profile: UserProfile = {
		...saved,
		token: record.token,
		refreshToken: record.refreshToken,
		username: saved.username || record.userId || record.email || '',
		email: saved.email || record.email || record.userId || '',
		isEmailVerified: saved.isEmailVerified ?? true
	};
	if (profile.userId === undefined) {
		const id = userIdOfToken(record.token);
		if (id) profile.userId = id;
	}
	currentUser.set(profile);
	saveProfile(profile);
	void activateUploadQueue(true);
}

/** The whole profile stays; only the pair is replaced. False when nobody is in memory. */
function replacePair(token: string, refreshToken: string): boolean {
	const profile = user();
	if (!profile) return false;
	const next = { ...profile, token, refreshToken };
	currentUser.set(next);
	saveProfile(next);
	return true;
}

/** Hands a pair over after a refresh; the host already holds it, so only an account change matters. */
async function handOverRefreshedPair(token: string, refreshToken: string, profile: UserProfile): Promise<void> {
	try {
		await handTokensToHost(token, refreshToken, profile.username || profile.email, profile.email);
	} catch (error) {
		if (isAccountChangedError(error)) throw error;
		console.warn('[auth] Could not hand the refreshed pair to the host:', error);
	}
}

// ---- start-up and background recovery -------------------------------------------

let initOperation: Promise<void> | null = null;
let wakeListenersInstalled = false;
let recovery: Promise<void> | null = null;
// Advanced only by resetSessionForTests, so a recovery of an earlier test stops.
let pageLife = 0;

export function initializeAuth(): Promise<void> {
	initOperation ??= sleep(START_DELAY_MS).then(runInitialize);
	return initOperation;
}

function installWakeListeners(): void {
	if (wakeListenersInstalled || typeof window === 'undefined') return;
	wakeListenersInstalled = true;
	const wake = () => {
		if (user()?.refreshToken) void getAuthenticationStatus();
	};
	window.addEventListener('online', wake);
	document.addEventListener('visibilitychange', () => {
		if (document.visibilityState === 'visible') wake();
	});
}

async function runInitialize(): Promise<void> {
	let hadSavedProfile = false;
	try {
		installWakeListeners();
		const old = oldProfileTokens();
		readSavedProfile();
		if (old) await handTokensToHost(old.token, old.refreshToken, old.userId, old.email);

		hadSavedProfile = savedProfileExists();
		let record = await readStoredPair();
		if (!record?.refreshToken && hadSavedProfile) {
			record = null;
			for (let n = 1; n <= START_RETRY_WAITS_MS.length && !record; n++) {
				await sleep(START_RETRY_WAITS_MS[n - 1]!);
				const again = await readHostStore(1);
				if (again?.refreshToken) {
					console.info(`[auth] Restored the stored session on retry ${n}.`);
					record = again;
				}
			}
			if (!record)
				console.warn(`[auth] The token store stayed empty across ${START_RETRY_WAITS_MS.length + 1} attempts.`);
		}

		if (record?.refreshToken) {
			adoptPair(record);
			setStatus(statusForToken(record.token));
			sessionRestored.set(true);
			startTokenRefreshTimer();
			return;
		}
		if (hadSavedProfile) {
			console.warn('[auth] Could not read the stored session; entering the app while retrying.');
			setStatus('temporarily-unavailable');
		} else {
			setStatus('unauthenticated');
		}
		sessionRestored.set(true);
		// With nothing ever saved on this device (no profile, no pair in any of
		// the three places) there is no session to wait for: the sign-in page
		// shows at once instead of waiting out a recovery.
		if (hadSavedProfile) void startRecovery();
	} catch (error) {
		console.error('Error in initializeAuth:', error);
		if (hadSavedProfile || savedProfileExists()) {
			setStatus('temporarily-unavailable');
			void startRecovery();
		}
		sessionRestored.set(true);
	}
}

function startRecovery(): Promise<void> {
	recovery ??= runRecovery().finally(() => {
		recovery = null;
	});
	return recovery;
}

async function runRecovery(): Promise<void> {
	sessionRecoveryActive.set(true);
	const life = pageLife;
	try {
		for (const wait of RECOVERY_WAITS_MS) {
			await sleep(wait);
			if (life !== pageLife || user()?.refreshToken) return;
			const record = await readStoredPair();
			if (!record?.refreshToken) continue;
			adoptPair(record);
			setStatus(statusForToken(record.token));
			startTokenRefreshTimer();
			console.info('[auth] Recovered the stored session in the background.');
			return;
		}
		if (status() === 'unauthenticated') console.info('[auth] No session appeared; the login page was right.');
		else console.error('[auth] Could not recover the stored session; staying on cached data.');
	} catch (error) {
		console.error('[auth] The background recovery failed:', error);
	} finally {
		if (life === pageLife) sessionRecoveryActive.set(false);
	}
}

// ---- status checks ----------------------------------------------------------------

export async function getAuthenticationStatus(options: { networkBudgetMs?: number } = {}): Promise<AuthSessionStatus> {
	try {
		if (!user()?.token) {
			const record = await readStoredPair();
			if (!record?.token) {
				if (savedProfileExists()) {
					setStatus('temporarily-unavailable');
					void startRecovery();
					return 'temporarily-unavailable';
				}
				return setStatus('unauthenticated');
			}
			adoptPair(record);
		}
		const profile = user()!;
		if (profile.token && !isTokenExpired(profile.token, EXPIRY_MARGIN_S)) return setStatus('authenticated');
		if (!profile.refreshToken) return setStatus('unauthenticated');

		if (options.networkBudgetMs !== undefined) {
			const refreshed = refreshToken(profile.refreshToken).then(
				() => true,
				(error: unknown) => {
					console.warn('[auth] Background token refresh failed:', error);
					return false;
				}
			);
			const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
			const inTime = offline
				? false
				: await Promise.race([refreshed, sleep(options.networkBudgetMs).then(() => false)]);
			if (!inTime) return status() === 'unauthenticated' ? 'unauthenticated' : setStatus('temporarily-unavailable');
			return setStatus(statusForToken(user()?.token));
		}
		try {
			await refreshToken(profile.refreshToken);
			return setStatus(statusForToken(user()?.token));
		} catch (error) {
			console.warn('Token refresh failed in ensureAuthenticated:', error);
			return setStatus(endsSession(error) ? 'unauthenticated' : 'temporarily-unavailable');
		}
	} catch (error) {
		console.error('Error in ensureAuthenticated:', error);
		return setStatus(user()?.refreshToken ? 'temporarily-unavailable' : 'unauthenticated');
	}
}

export async function ensureAuthenticated(options: { networkBudgetMs?: number } = {}): Promise<boolean> {
	return (await getAuthenticationStatus(options)) !== 'unauthenticated';
}

// ---- valid tokens and refresh -----------------------------------------------------------

function recordOf(value: unknown): StoredTokenRecord {
	const v = value as Partial<StoredTokenRecord> | null;
	if (!v || typeof v.token !== 'string' || typeof v.refreshToken !== 'string') {
		throw new Error('The host answered without a token pair.');
	}
	return v as StoredTokenRecord;
}

export async function getValidAuthToken(): Promise<string | null> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	try {
		const record = recordOf(await invoke('get_auth_token', { request: { apiBaseUrl: API_BASE } }));
		assertAccountGeneration(g);
		const before = user();
		const differs = !before || before.token !== record.token || before.refreshToken !== record.refreshToken;
		if (replacePair(record.token, record.refreshToken) && differs) {
			const profile = user()!;
			await handTokensToHost(
				record.token,
				record.refreshToken,
				profile.username || record.userId,
				profile.email || record.email
			);
		}
		setStatus('authenticated');
		return record.token;
	} catch (error) {
		if (isAccountChangedError(error)) throw error;
		assertAccountGeneration(g);
		console.warn('[auth] The host gave no valid token:', error);
		if (endsSession(error)) {
			await logout();
			return null;
		}
		if (!user()?.token) {
			const record = await readStoredPair();
			if (record?.token) adoptPair(record);
		}
		const profile = user();
		if (!profile?.token) return null;
		if (!isTokenExpired(profile.token, EXPIRY_MARGIN_S)) return profile.token;
		if (profile.refreshToken) {
			try {
				const refreshed = await refreshToken(profile.refreshToken);
				setStatus('authenticated');
				return refreshed.token;
			} catch (refreshError) {
				if (isAccountChangedError(refreshError)) throw refreshError;
				console.warn('Token refresh failed while getting auth token:', refreshError);
				if (!endsSession(refreshError)) setStatus('temporarily-unavailable');
			}
		}
		return null;
	}
}

export interface RefreshResult {
	token: string;
	refreshToken: string;
	[field: string]: unknown;
}

let refreshOperation: Promise<RefreshResult> | null = null;

/** One refresh at a time: every caller gets the running one's outcome. */
export function refreshToken(refreshTokenValue: string, attempts = 3): Promise<RefreshResult> {
	if (refreshOperation) return refreshOperation;
	const operation = runRefresh(refreshTokenValue, attempts).finally(() => {
		if (refreshOperation === operation) refreshOperation = null;
	});
	refreshOperation = operation;
	return operation;
}

async function runRefresh(refreshTokenValue: string, attempts: number): Promise<RefreshResult> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const p = user();
	if (p?.token) {
		try {
			await invoke('store_auth_tokens', {
				request: {
					token: p.token,
					refreshToken: refreshTokenValue,
					userId: p.username || p.email || null,
					email: p.email ?? null,
					apiBaseUrl: API_BASE
				}
			});
		} catch (error) {
			assertAccountGeneration(g);
			console.warn('[auth] Could not seed the host before a refresh:', error);
		}
	}

	try {
		assertAccountGeneration(g);
		const record = recordOf(await invoke('refresh_auth_token', { request: { apiBaseUrl: API_BASE } }));
		assertAccountGeneration(g);
		if (p && replacePair(record.token, record.refreshToken)) {
			await handOverRefreshedPair(record.token, record.refreshToken, user()!);
		}
		return { token: record.token, refreshToken: record.refreshToken };
	} catch (error) {
		if (isAccountChangedError(error)) throw error;
		assertAccountGeneration(g);
		console.warn('[auth] The host could not refresh the session:', error);
		if (endsSession(error)) {
			await logout();
			throw new AuthSessionExpiredError();
		}
	}
	return pageRefresh(refreshTokenValue, attempts, g);
}

interface RefreshReplyBody {
	error?: unknown;
	shouldLogout?: unknown;
	shouldRetry?: unknown;
}

/** The page's own refresh against the back end, when the host cannot do it. */
async function pageRefresh(refreshTokenValue: string, attempts: number, g: number): Promise<RefreshResult> {
	for (let attempt = 0; attempt < attempts; attempt++) {
		const last = attempt === attempts - 1;
		try {
			assertAccountGeneration(g);
			const res = await sendRequest(`${API_BASE}/refresh-token`, {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify({ refreshToken: refreshTokenValue })
			});
			assertAccountGeneration(g);
			if (res.ok) {
				const reply = JSON.parse(await res.text()) as RefreshResult;
				assertAccountGeneration(g);
				if (replacePair(reply.token, reply.refreshToken)) {
					await handOverRefreshedPair(reply.token, reply.refreshToken, user()!);
				}
				setStatus('authenticated');
				return reply;
			}
			let body: RefreshReplyBody;
			try {
				body = JSON.parse(await res.text()) as RefreshReplyBody;
			} catch {
				body = {
					error: res.statusText || 'Token refresh failed',
					shouldLogout: res.status === 400 || res.status === 401
				};
			}
			assertAccountGeneration(g);
			const errorText = typeof body?.error === 'string' && body.error ? body.error : undefined;
			if (body?.shouldLogout === true) {
				console.warn('Invalid refresh token, logging out user');
				await logout();
				throw new AuthSessionExpiredError(errorText);
			}
			if (body?.shouldRetry === true && !last) {
				await sleep(backoffDelay(attempt, 1000));
				continue;
			}
			if (last) {
				console.error('Token refresh failed after all retries:', body);
				throw new AuthTemporarilyUnavailableError(errorText ?? 'Unable to refresh the saved session right now.');
			}
			throw new AuthTemporarilyUnavailableError(errorText ?? 'Token refresh failed');
		} catch (error) {
			if (error instanceof AuthSessionExpiredError) throw error;
			assertAccountGeneration(g);
			if (last) {
				console.error('Token refresh error after retries:', error);
				throw error instanceof AuthTemporarilyUnavailableError
					? error
					: new AuthTemporarilyUnavailableError(failureText(error) || undefined);
			}
			console.warn(`Token refresh attempt ${attempt + 1} failed, retrying...`, error);
		}
	}
	throw new AuthTemporarilyUnavailableError();
}

export async function refreshCurrentSession(): Promise<string | null> {
	const refreshTokenValue = user()?.refreshToken;
	if (!refreshTokenValue) return null;
	try {
		return (await refreshToken(refreshTokenValue)).token ?? null;
	} catch (error) {
		if (!isAccountChangedError(error) && !endsSession(error)) setStatus('temporarily-unavailable');
		throw error;
	}
}

// ---- the host's refresh loop -----------------------------------------------------

export function startTokenRefreshTimer(): void {
	invoke('start_auth_refresh_scheduler', { request: { apiBaseUrl: API_BASE } }).catch((error: unknown) =>
		console.error('Failed to start native token refresh scheduler:', error)
	);
}

export function stopTokenRefreshTimer(): void {
	invoke('stop_auth_refresh_scheduler').catch((error: unknown) =>
		console.error('Failed to stop native token refresh scheduler:', error)
	);
}

// ---- sign-out and account changes ------------------------------------------------

let logoutOperation: Promise<void> | null = null;
let reloadAfterSignOut: () => void = () => window.location.assign('/');

/** Tests only: what happens instead of the full load of "/" that ends a sign-out. */
export function setSignOutReloadForTests(reload: () => void): void {
	reloadAfterSignOut = reload;
}

/** One sign-out at a time; ends with a full load of "/" so every page-wide store starts clean. */
export function logout(): Promise<void> {
	logoutOperation ??= runLogout().finally(() => {
		logoutOperation = null;
	});
	return logoutOperation;
}

/** Resolves when no sign-out is running (a sign-in waits for it). */
export function signOutFinished(): Promise<void> {
	return logoutOperation ?? Promise.resolve();
}

async function runLogout(): Promise<void> {
	beginAccountChange();
	stopTokenRefreshTimer();
	currentUser.set(null);
	setStatus('unauthenticated');
	removeSavedProfile();
	initOperation = null;
	blockDeepLinkAfterSignOut();
	await removeLegacyRecord();
	try {
		await deleteTokenFile();
	} catch (error) {
		console.warn('[auth] Could not delete the token file:', error);
	}
	try {
		await invoke('clear_auth_tokens');
	} catch (error) {
		console.warn('[auth] Could not clear the host token store:', error);
	}
	await resetAccountState('logout');
	try {
		reloadAfterSignOut();
	} catch (error) {
		console.warn('[auth] Could not reload the page after signing out:', error);
	}
}

/** Starts an account change (the counter advances, a running refresh is forgotten) and clears the account's stores. */
export async function resetAccountState(reason: string): Promise<void> {
	beginAccountChange();
	refreshOperation = null;
	await clearAccountStores(reason);
}

export async function activateUploadQueue(claimUnownedLegacyItems: boolean): Promise<void> {
	const userId = getCurrentUserId();
	if (!userId) {
		console.warn('Video upload queue activation skipped because the access token has no user ID.');
		return;
	}
	try {
		await videoQueue().activateForUser(userId, { claimUnownedLegacyItems });
	} catch (error) {
		console.error('Failed to activate the user video upload queue:', error);
	}
}

/** The in-memory token pair, so error reports can scrub them wherever they appear. */
export function knownSecrets(): string[] {
	return [user()?.token, user()?.refreshToken].filter((s): s is string => !!s);
}

/** What the API client asks of the session (the page's wiring hands it over). */
export const sessionAccessOfPage: SessionAccess = { getValidAuthToken, refreshCurrentSession, getToken, knownSecrets };

/** Tests only: back to a fresh page load. */
export function resetSessionForTests(): void {
	pageLife += 1;
	initOperation = null;
	recovery = null;
	refreshOperation = null;
	logoutOperation = null;
	currentUser.set(null);
	authSessionStatus.set('unauthenticated');
	sessionRestored.set(false);
	sessionRecoveryActive.set(false);
}
