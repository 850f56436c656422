import { error, isHttpError, isRedirect, redirect } from '@sveltejs/kit';
import { API_BASE } from '$lib/config';
import { fetch as hostFetch } from '$lib/host/http';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { answerMessage } from '$lib/components/auth/reset-form';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ url }) => {
	const token = url.searchParams.get('token');
	if (!token) error(400, 'Token is required');
	try {
		const res = await hostFetch(`${API_BASE}/confirm-email-change?token=${encodeURIComponent(token)}`, {
			method: 'GET'
		});
		if (!res.ok) {
			const body: unknown = await res.json().catch(() => ({ message: 'Invalid or expired token' }));
			error(400, answerMessage(body) || 'Email change confirmation failed');
		}
		await res.json();
		await advancedCache.delete(CacheKeys.USER_PROFILE);
	} catch (e) {
		if (isHttpError(e) || isRedirect(e)) throw e;
		console.error('Email confirmation error', e);
		error(500, 'Failed to confirm email change');
	}
	redirect(302, '/app/user?email_changed=true');
};
