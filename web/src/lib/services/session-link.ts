// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else.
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
export { getCurrentUserId, getToken, getValidAuthToken } from './session';
export { API_BASE_URL, BLOB_ORIGIN, INTERNET_PROBE_URLS } from '$lib/config';
