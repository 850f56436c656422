// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else.
//
// The signed-in user (`getCurrentUserId`, `getToken`, `getValidAuthToken`)
// comes from the session service. Suites of the data layer may put a stand-in
// user in its place with `setSessionUser`.
import { provideSessionAccess } from '$lib/api/session-access';
import * as session from './session';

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

let standIn: { userId: string | null; token: string | null } | null = null;

export function getCurrentUserId(): string | null {
	return standIn ? standIn.userId : session.getCurrentUserId();
}

export function getToken(): string | null {
	return standIn ? standIn.token : session.getToken();
}

export async function getValidAuthToken(): Promise<string | null> {
	return standIn ? standIn.token : session.getValidAuthToken();
}

/** Tests only: a stand-in user and token for the data layer and the API client, in place of the session. */
export function setSessionUser(id: string | null, accessToken: string | null = id ? `token-${id}` : null): void {
	const user = { userId: id, token: accessToken };
	standIn = user;
	provideSessionAccess(
		accessToken
			? {
					getValidAuthToken: async () => user.token,
					refreshCurrentSession: async () => null,
					getToken: () => user.token,
					knownSecrets: () => (user.token ? [user.token] : [])
				}
			: null
	);
}
