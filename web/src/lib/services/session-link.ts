// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else.
//
// The signed-in user (`getCurrentUserId`, `getToken`, `getValidAuthToken`)
// comes from the session service; until that lands, a small stand-in holds it
// and hands the token to the API client.
import { provideSessionAccess } from '$lib/api/session-access';

export {
	apiRequest,
	apiRequestData,
	ApiClientError,
	getAppHeaders,
	hostApiRequest,
	hostUploadAnalysisVideo
} from '$lib/api';
export type { ApiResponse } from '$lib/api';
export {
	AccountChangedError,
	assertAccountGeneration,
	assertSameAccountGeneration,
	beginAccountChange,
	completeAccountChange,
	currentAccountGeneration,
	isAccountGenerationCurrent
} from './account-generation';
export { API_BASE_URL, BLOB_ORIGIN, INTERNET_PROBE_URLS } from '$lib/config';

let userId: string | null = null;
let token: string | null = null;

export function getCurrentUserId(): string | null {
	return userId;
}

export function getToken(): string | null {
	return token;
}

export async function getValidAuthToken(): Promise<string | null> {
	return token;
}

/** Stand-in for the session's sign-in: the user and token the data layer and the API client see. */
export function setSessionUser(id: string | null, accessToken: string | null = id ? `token-${id}` : null): void {
	userId = id;
	token = accessToken;
	provideSessionAccess(
		accessToken
			? {
					getValidAuthToken: async () => token,
					refreshCurrentSession: async () => null,
					getToken: () => token,
					knownSecrets: () => (token ? [token] : [])
				}
			: null
	);
}
