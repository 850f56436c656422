// The users API for the signed-in user's profile, password, e-mail change and
// account deletion; every request carries the full header set and the bearer
// token (the API client). The profile is cached per account.
import { apiRequestData } from '$lib/api/client';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import type { UserProfile } from './session/state.svelte';
import { apiPath } from '$lib/api/api-path';

/** The cache key of the signed-in user's profile. */
export const USER_PROFILE_CACHE_KEY = CacheKeys.USER_PROFILE;

async function forget(...keys: string[]): Promise<void> {
	for (const key of keys) await advancedCache.delete(key);
}

/** GET /users/me, through the cache unless `useCache` is false. */
export function getCurrentUserProfile(useCache = true): Promise<UserProfile> {
	const fetchProfile = () => apiRequestData<UserProfile>('/users/me');
	return useCache ? advancedCache.withCache(CacheKeys.USER_PROFILE, fetchProfile) : fetchProfile();
}

/** The name other parts of the page use for `getCurrentUserProfile`. */
export const getUserProfile = getCurrentUserProfile;

export async function updateUser<T = unknown>(userId: string, changes: Record<string, unknown>): Promise<T> {
	const data = await apiRequestData<T>(apiPath`/users/${userId}`, { method: 'PUT', body: changes });
	await forget(CacheKeys.USER_PROFILE, `user-${userId}`, 'all-users');
	return data;
}

export async function deleteUser<T = unknown>(userId: string): Promise<T> {
	const data = await apiRequestData<T>(apiPath`/users/${userId}`, { method: 'DELETE' });
	await forget(`user-${userId}`, CacheKeys.USER_PROFILE, 'all-users');
	return data;
}

export function changePassword<T = unknown>(userId: string, currentPassword: string, newPassword: string): Promise<T> {
	return apiRequestData<T>(apiPath`/users/${userId}/password`, {
		method: 'PUT',
		body: { currentPassword, newPassword }
	});
}

export function requestEmailChange<T = unknown>(userId: string, newEmail: string): Promise<T> {
	return apiRequestData<T>(apiPath`/users/${userId}/change-email`, { method: 'POST', body: { newEmail } });
}

/** The reply's `hasPendingChange` tells whether a change waits for confirmation. */
export function getEmailChangeStatus<T = { hasPendingChange?: boolean }>(userId: string): Promise<T> {
	return apiRequestData<T>(apiPath`/users/${userId}/email-change-status`);
}
