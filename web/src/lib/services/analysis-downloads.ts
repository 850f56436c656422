// The download addresses of an analysis's files (video, result, pose overlay,
// clean video, angle images), asked of the back end. A file of its own because
// the file caches fetch through them and the analyses service reads through the
// caches; the analyses service is where the rest of the page takes them from.
import { API_BASE_URL, apiRequestData, backendFetch, getToken, getValidAuthToken } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

// Analyses whose video the back end says it does not have (404), unlike one it could not hand out just now.
const videoless = new Set<string>();

/** Whether the back end's last answer for this analysis's video was that there is none. */
export function videoIsMissing(analysisId: string): boolean {
	return videoless.has(analysisId);
}

/** A download address that begins with "/" is taken against the back end's origin. */
export function toAbsoluteApiUrl(url: string): string {
	if (!url.startsWith('/')) return url;
	try {
		return new URL(url, new URL(API_BASE_URL).origin).toString();
	} catch {
		return url;
	}
}

export async function getAnalysisVideoUrl(analysisId: string): Promise<string | null> {
	try {
		const token = await getValidAuthToken();
		if (!token) {
			console.warn('No auth token available');
			return null;
		}
		const response = await backendFetch(`${API_BASE_URL}${apiPath`/analyses/${analysisId}/video`}`, {
			token,
			headers: { Accept: 'application/json' }
		});
		if (response.status === 404) videoless.add(analysisId);
		else videoless.delete(analysisId);
		if (response.status < 200 || response.status > 299) {
			void response.body?.cancel().catch(() => {});
			console.warn(`Failed to get video URL: ${response.status}`);
			return null;
		}
		const data = (await response.json()) as { downloadUrl?: string };
		if (data?.downloadUrl) return toAbsoluteApiUrl(data.downloadUrl);
		console.warn(`⚠️ No downloadUrl in response for video ${analysisId}`);
		return null;
	} catch (error) {
		console.error(`Failed to get video SAS URL for analysis ${analysisId}`, error);
		return null;
	}
}

export async function getAnalysisResultUrl(analysisId: string): Promise<string | null> {
	try {
		const data = await apiRequestData<{ downloadUrl?: string }>(apiPath`/analyses/${analysisId}/download/result`);
		if (data?.downloadUrl) return toAbsoluteApiUrl(data.downloadUrl);
		console.warn(`⚠️ No SAS URL in response for result ${analysisId}, API might be returning data directly`);
		return null;
	} catch (error) {
		console.error(`Failed to get result SAS URL for analysis ${analysisId}`, error);
		return null;
	}
}

export async function getPoseOverlayUrl(analysisId: string): Promise<string | null> {
	try {
		const data = await apiRequestData<{ downloadUrl?: string }>(apiPath`/analyses/${analysisId}/pose`);
		return data?.downloadUrl ? toAbsoluteApiUrl(data.downloadUrl) : null;
	} catch {
		return null;
	}
}

export async function getCleanVideoUrl(analysisId: string): Promise<string | null> {
	try {
		const data = await apiRequestData<{ downloadUrl?: string; videoType?: string }>(
			apiPath`/analyses/${analysisId}/video?variant=clean`
		);
		return data?.videoType === 'clean' && data.downloadUrl ? toAbsoluteApiUrl(data.downloadUrl) : null;
	} catch {
		return null;
	}
}

export async function getAngleImageUrl(analysisId: string, foot: string, index: number): Promise<string | null> {
	const path = apiPath`/analyses/${analysisId}/angle-image?foot=${foot}&index=${index}`;
	try {
		const data = await apiRequestData<{ imageUrl?: string }>(path, { headers: { Accept: 'application/json' } });
		if (data?.imageUrl) return toAbsoluteApiUrl(data.imageUrl);
		console.warn(`⚠️ No SAS URL in response for angle image ${foot}[${index}]`);
		// The image itself comes from the API then, with the bearer token.
		return getToken() ? `${API_BASE_URL}${path}` : null;
	} catch {
		console.error(`Failed to get angle image SAS URL for ${foot}[${index}]`);
		return null;
	}
}
