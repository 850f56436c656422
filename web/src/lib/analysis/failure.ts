// Whether a failed analysis failed because of its video (record again, with
// tips) or because of the service (retry the same video), and the retry.
import { apiRequestData } from '$lib/api';
import { websiteUrl } from '$lib/settings/website';
import { extractAnalysisErrorCode } from './error-reasons';
import { analysisPath } from './pollers';

/** Codes that put the fault on the video, matched as prefixes. */
export const videoFailureCodePrefixes = [
	'E_FRAMING',
	'E_PASS_',
	'E_VIDEO_FPS_LOW',
	'E_VIDEO_RES_LOW',
	'E_VIDEO_TOO_SHORT',
	'E_VIDEO_TOO_LONG',
	'E_VIDEO_UNREADABLE',
	'E_VIDEO_NO_STREAM',
	'E_BACKGROUND_LOW_CONTRAST',
	'E_VIDEO_TOO_DARK'
] as const;

/** Parts of the back end's sentences that do the same without a code. */
export const videoFailurePhrases = [
	'separate passes. It must show exactly two passes',
	'in both passes. It must go one way'
] as const;

/** The tips of a video failure, in the order shown. */
export const failureTipKeys = ['duration', 'framing', 'distance', 'stability', 'background', 'twoPasses'] as const;

/** The product website's contact page (its origin is a build setting). */
export const CONTACT_PAGE_URL = websiteUrl('/contact-us');

export function isServiceFailure(message: string | null | undefined): boolean {
	const text = message ?? '';
	const code = extractAnalysisErrorCode(text);
	if (code && videoFailureCodePrefixes.some((p) => code.startsWith(p))) return false;
	return !(videoFailureCodePrefixes.some((p) => text.includes(p)) || videoFailurePhrases.some((p) => text.includes(p)));
}

/** The catalogue key of a service failure's reason. */
export function serviceReasonKey(message: string | null | undefined): string {
	return /timeout|timed out|timed_out|ttl/i.test(message ?? '')
		? 'analysis.failure.serviceReasonTimeout'
		: 'analysis.failure.serviceReasonGeneric';
}

/** Asks the back end to analyse the video it already holds again. */
export function retryAnalysis(analysisId: string): Promise<unknown> {
	return apiRequestData(analysisPath(analysisId, '/retry'), { method: 'POST' });
}
