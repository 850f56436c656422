// What the page frame (updates, the route guard, the error reporter) uses of the API
// client and the session service, in one place.
export {
	API_BASE_URL,
	apiRequestData,
	getPlatformInfo,
	newCorrelationId,
	reportClientError,
	recordBreadcrumb,
	installErrorReporter
} from '$lib/api';
export type { PlatformInfo } from '$lib/api';
export { authSessionStatus, currentUser, initializeAuth, getToken } from '$lib/services/session';
export type { AuthSessionStatus } from '$lib/services/session';
