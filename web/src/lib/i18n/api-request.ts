// A stand-in for the page API client's `apiRequestData`, covering what the
// locale report needs: an authorised JSON request through the host's request
// proxy. The API client replaces this module; callers keep the same call.
import { invoke } from '$lib/host';

export interface ApiRequestOptions {
	method?: string;
	body?: unknown;
	requiresAuth?: boolean;
}

/** Resolves with the reply's JSON; rejects with the host's error text. */
export function apiRequestData<T = unknown>(endpoint: string, options: ApiRequestOptions = {}): Promise<T> {
	return invoke<T>('host_api_request', {
		request: {
			// Null lets the host use the base URL of the stored session.
			apiBaseUrl: null,
			endpoint,
			method: options.method ?? 'GET',
			body: options.body ?? null,
			requiresAuth: options.requiresAuth ?? true
		}
	});
}
