// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else. The session's own answers come through the
// session-access contract, so the data layer never imports the session service
// (which sits above it and sends its requests through the client).
import { userIdOfToken } from '$lib/account/tokens';
import { sessionAccess } from './session-access';

export { apiRequest, apiRequestData, ApiClientError } from './client';
export { getAppHeaders, getPlatformInfo, newCorrelationId } from './platform';
export type { ApiResponse } from './client';
export { hostApiRequest, hostUploadAnalysisVideo } from './host-request';
export { backendFetch } from './authorized';
export {
	AccountChangedError,
	assertAccountGeneration,
	assertSameAccountGeneration,
	beginAccountChange,
	completeAccountChange,
	currentAccountGeneration,
	isAccountGenerationCurrent
} from '$lib/account/account-generation';
export { API_BASE_URL, BLOB_ORIGIN, INTERNET_PROBE_URLS } from '$lib/config';

/** The in-memory access token, no request. */
export function getToken(): string | null {
	return sessionAccess().getToken();
}

/** The user the in-memory access token names, or null when nobody is signed in. */
export function getCurrentUserId(): string | null {
	const token = getToken();
	return token ? userIdOfToken(token) : null;
}

/** A valid access token or null; may refresh; throws AccountChangedError. */
export function getValidAuthToken(): Promise<string | null> {
	return sessionAccess().getValidAuthToken();
}
