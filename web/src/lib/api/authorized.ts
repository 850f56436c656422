// Requests to the back end whose raw reply the caller reads itself (download
// addresses, a status the caller answers in its own way, reports that must not
// refresh the session), and the one place the bearer header is written. Every
// other request goes through `apiRequest` (client.ts).
//
//   const res = await backendFetch(`${API_BASE_URL}/analyses/${id}/video`);        // the session's token, refreshed when due
//   const res = await backendFetch(url, { token: getToken(), method: 'POST', body }); // exactly this token (none for null)
import { fetch as hostFetch, type HttpInit } from '$lib/host/http';
import { sessionAccess } from './session-access';

/** The Authorization header's value for an access token. */
export function authorizationFor(token: string): string {
	return `Bearer ${token}`;
}

/** The headers with the token's Authorization header in place of any other; unchanged for no token. */
export function withAccessToken(headers: Record<string, string>, token: string | null): Record<string, string> {
	if (!token) return headers;
	const out: Record<string, string> = {};
	for (const [name, value] of Object.entries(headers)) if (name.toLowerCase() !== 'authorization') out[name] = value;
	out.Authorization = authorizationFor(token);
	return out;
}

export interface BackendFetchInit extends Omit<HttpInit, 'headers'> {
	headers?: Record<string, string>;
	/**
	 * The access token to send. Left out: the session's valid token (refreshed
	 * when due), and "Authentication required" when nobody is signed in. null:
	 * no token.
	 */
	token?: string | null;
}

/** The host's HTTP plugin's reply as it came; a transport failure is the plugin's own error. */
export async function backendFetch(url: string, init: BackendFetchInit = {}): Promise<Response> {
	const { token: given, headers = {}, ...rest } = init;
	let token = given ?? null;
	if (given === undefined) {
		token = await sessionAccess().getValidAuthToken();
		if (!token) throw new Error('Authentication required');
	}
	return hostFetch(url, { ...rest, headers: withAccessToken(headers, token) });
}
