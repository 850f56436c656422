// The users API for the signed-in user's profile, password, e-mail change and
// account deletion; every request carries the full header set and the bearer
// token (the API client). The profile is cached per account when the cache is
// on the page.
import { apiRequestData } from '$lib/api/client';
import { accountStore } from '$lib/stores/account-stores';
import type { UserProfile } from './session/state';

/** The cache key of the signed-in user's profile. */
export const USER_PROFILE_CACHE_KEY = 'user-profile';

async function forget(...keys: string[]): Promise<void> {
	const cache = accountStore('advancedCache');
	for (const key of keys) await cache?.delete(key);
}

/** GET /users/me, through the cache unless `useCache` is false. */
export function getCurrentUserProfile(useCache = true): Promise<UserProfile> {
	const fetchProfile = () => apiRequestData<UserProfile>('/users/me');
	const cache = accountStore('advancedCache');
	return useCache && cache ? cache.withCache(USER_PROFILE_CACHE_KEY, fetchProfile) : fetchProfile();
}

/** The name other parts of the page use for `getCurrentUserProfile`. */
export const getUserProfile = getCurrentUserProfile;

export async function updateUser<T = unknown>(userId: string, changes: Record<string, unknown>): Promise<T> {
	const data = await apiRequestData<T>(`/users/${userId}`, { method: 'PUT', body: changes });
	await forget(USER_PROFILE_CACHE_KEY, `user-${userId}`, 'all-users');
	return data;
}

export async function deleteUser<T = unknown>(userId: string): Promise<T> {
	const data = await apiRequestData<T>(`/users/${userId}`, { method: 'DELETE' });
	await forget(`user-${userId}`, USER_PROFILE_CACHE_KEY, 'all-users');
	return data;
}

export function changePassword<T = unknown>(userId: string, currentPassword: string, newPassword: string): Promise<T> {
	return apiRequestData<T>(`/users/${userId}/password`, { method: 'PUT', body: { currentPassword, newPassword } });
}

export function requestEmailChange<T = unknown>(userId: string, newEmail: string): Promise<T> {
	return apiRequestData<T>(`/users/${userId}/change-email`, { method: 'POST', body: { newEmail } });
}

/** The reply's `hasPendingChange` tells whether a change waits for confirmation. */
export function getEmailChangeStatus<T = { hasPendingChange?: boolean }>(userId: string): Promise<T> {
	return apiRequestData<T>(`/users/${userId}/email-change-status`);
}
