// Share links of analyses, their viewers, shared analyses opened by token, and
// the analyses other users shared with the signed-in user.
import { apiRequestData, getToken } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

const NO_STORE = { 'Cache-Control': 'no-store' };
/** Signed out, the link alone opens it: no authorisation is sent then. */
const openSharedAnalysis = (token: string) =>
	apiRequestData('/shared-analyses', {
		headers: { ...NO_STORE, 'X-Analysis-Share-Token': token },
		requiresAuth: getToken() !== null
	});
const listShareViewers = (analysisId: string) =>
	apiRequestData(apiPath`/analyses/${analysisId}/share-viewers`, { headers: NO_STORE });

export const analysisSharesApi = {
	createAnalysisShare: (analysisId: string) =>
		apiRequestData(apiPath`/analyses/${analysisId}/shares`, { method: 'POST' }),
	listAnalysisShares: () => apiRequestData('/analysis-shares'),
	revokeAnalysisShare: (shareId: string) => apiRequestData(apiPath`/analysis-shares/${shareId}`, { method: 'DELETE' }),
	openSharedAnalysis,
	getSharedAnalysis: openSharedAnalysis,
	listShareViewers,
	getShareViewers: listShareViewers,
	listReceivedShares: () => apiRequestData('/shared-analyses/received', { headers: NO_STORE }),
	getReceivedShare: (shareId: string) =>
		apiRequestData(apiPath`/shared-analyses/received/${shareId}`, { headers: NO_STORE }),
	removeReceivedShare: (shareId: string) =>
		apiRequestData(apiPath`/shared-analyses/received/${shareId}`, { method: 'DELETE' })
};
