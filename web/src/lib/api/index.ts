// The page's access to the back end: the API client, the road through the
// host, the error reporter and the account generation guard.
export {
	apiRequest,
	apiRequestData,
	ApiClientError,
	isApiClientError,
	parseApiError,
	DEFAULT_ERROR_MESSAGE
} from './client';
export type { ApiRequestOptions, ApiResponse } from './client';
export { apiPath, hasDotSegment, INVALID_IDENTIFIER } from './api-path';
export { newCorrelationId, getPlatformInfo, appHeaders, getAppHeaders } from './platform';
export type { PlatformInfo } from './platform';
export {
	hostApiRequest,
	hostUploadAnalysisVideo,
	parseHostError,
	hostErrorToApiError,
	mapHostError,
	HostRequestError,
	HOST_AUTH_CODES
} from './host-request';
export type { HostApiRequestOptions, HostAuthCode, UploadQueueItem } from './host-request';
export {
	reportClientError,
	recordBreadcrumb,
	getBreadcrumbs,
	installErrorReporter,
	scrubReportText,
	endpointLabel
} from './error-reporter';
export type { ClientErrorReport, ReportOptions } from './error-reporter';
export {
	NetworkError,
	UserFacingError,
	NETWORK_FAILURE_KEY,
	isNetworkFailure,
	sendRequest,
	userMessageFor
} from './failures';
export { backendFetch, authorizationFor } from './authorized';
export type { BackendFetchInit } from './authorized';
export { provideSessionAccess } from './session-access';
export type { SessionAccess } from './session-access';
export {
	AccountChangedError,
	isAccountChangedError,
	accountGeneration,
	currentAccountGeneration,
	isAccountGenerationCurrent,
	assertAccountGeneration,
	assertSameAccountGeneration
} from '$lib/account/account-generation';
export { API_BASE, API_BASE_URL } from '$lib/config';
