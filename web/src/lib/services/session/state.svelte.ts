// The reactive session state and the saved profile in local storage.

export type AuthSessionStatus = 'unauthenticated' | 'authenticated' | 'temporarily-unavailable';

/** The user as the back end sends it; `token` and `refreshToken` live in memory only. */
export interface UserProfile {
	userId?: string;
	username?: string;
	email?: string;
	firstName?: string;
	lastName?: string;
	isEmailVerified?: boolean;
	requiresUsername?: boolean;
	userRoles?: unknown[];
	token?: string;
	refreshToken?: string;
	[field: string]: unknown;
}

export const USER_STORAGE_KEY = 'velmora_user';
export const BLOCK_DEEPLINK_KEY = 'velmora_block_deeplink';

/** One value of the session: `current` reads it (markup and effects follow it), `set` replaces it. */
export class SessionValue<T> {
	current: T;

	constructor(initial: T) {
		this.current = $state.raw(initial);
	}

	set(value: T): void {
		this.current = value;
	}
}

export const authSessionStatus = new SessionValue<AuthSessionStatus>('unauthenticated');
export const currentUser = new SessionValue<UserProfile | null>(null);
export const sessionRestored = new SessionValue(false);
export const sessionRecoveryActive = new SessionValue(false);

export function user(): UserProfile | null {
	return currentUser.current;
}

export function status(): AuthSessionStatus {
	return authSessionStatus.current;
}

function withoutTokens(profile: UserProfile): UserProfile {
	const { token: _token, refreshToken: _refresh, ...rest } = profile;
	return rest;
}

function storage(): Storage | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

/** Writes the profile without its tokens. */
export function saveProfile(profile: UserProfile): void {
	try {
		storage()?.setItem(USER_STORAGE_KEY, JSON.stringify(withoutTokens(profile)));
	} catch (error) {
		console.error('Failed to save the profile:', error);
	}
}

export function removeSavedProfile(): void {
	try {
		storage()?.removeItem(USER_STORAGE_KEY);
	} catch (error) {
		console.error('Failed to remove the saved profile:', error);
	}
}

function parseSaved(): { profile: UserProfile; raw: Record<string, unknown> } | null {
	let text: string | null = null;
	try {
		text = storage()?.getItem(USER_STORAGE_KEY) ?? null;
	} catch (error) {
		console.error('Failed to read the saved profile:', error);
		return null;
	}
	if (text === null) return null;
	try {
		const raw: unknown = JSON.parse(text);
		if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) throw new Error('not an object');
		return { profile: withoutTokens(raw as UserProfile), raw: raw as Record<string, unknown> };
	} catch {
		removeSavedProfile();
		return null;
	}
}

/** The saved profile without tokens (an empty one when there is none); strips tokens from storage. */
export function readSavedProfile(): UserProfile {
	const saved = parseSaved();
	if (!saved) return {};
	if ('token' in saved.raw || 'refreshToken' in saved.raw) saveProfile(saved.profile);
	return saved.profile;
}

export function savedProfileExists(): boolean {
	return parseSaved() !== null;
}

/** The pair an older version kept inside the saved profile, if it kept both. */
export function oldProfileTokens(): { token: string; refreshToken: string; userId: string; email: string } | null {
	const saved = parseSaved();
	const raw = saved?.raw;
	if (!raw || typeof raw.token !== 'string' || typeof raw.refreshToken !== 'string') return null;
	const text = (v: unknown) => (typeof v === 'string' ? v : '');
	return {
		token: raw.token,
		refreshToken: raw.refreshToken,
		userId: text(raw.username) || text(raw.email),
		email: text(raw.email)
	};
}

export function blockDeepLinkAfterSignOut(): void {
	try {
		storage()?.setItem(BLOCK_DEEPLINK_KEY, '1');
	} catch {
		// The sign-in page then follows the start link; nothing else depends on it.
	}
}
