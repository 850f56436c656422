// The new-analysis wizard's rules, apart from its screen: the clip's quality
// record, the time-left text, the failure reason, the record of a kept clip's
// horse, and the retry request.
import { apiRequest } from '$lib/api';
import { extractAnalysisErrorCode } from '$lib/analysis';
import type { CheckMessage } from '$lib/video-check';
import type { KeptCheckMessage } from '$lib/upload/kept-videos';

export interface VideoQualityCheck {
	duration: number;
	width: number;
	height: number;
	fps: number;
	durationOk: boolean;
	resolutionOk: boolean;
	allPassed: boolean;
}

export const MIN_CLIP_S = 5;
export const MAX_CLIP_S = 45;
export const MIN_SHORT_SIDE = 720;

/** 5 to 45 s long; the shorter side 720 px or more (0 x 0: size not reported, passes). */
export function videoQualityCheck(meta: { duration: number; width: number; height: number; fps: number }): VideoQualityCheck {
	const durationOk = meta.duration >= MIN_CLIP_S && meta.duration <= MAX_CLIP_S;
	const shorter = Math.min(meta.width, meta.height);
	const resolutionOk = shorter === 0 || shorter >= MIN_SHORT_SIDE;
	return { ...meta, durationOk, resolutionOk, allPassed: durationOk && resolutionOk };
}

type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The estimate after the progress, or null when there is none to show. */
export function timeLeftText(seconds: number | null | undefined, tr: Translate): string | null {
	if (typeof seconds !== 'number' || !(seconds > 0)) return null;
	return seconds > 90
		? tr('analysisWizard.timeLeftMinutes', { minutes: Math.round(seconds / 60) })
		: tr('analysisWizard.timeLeftSeconds', { seconds: Math.ceil(seconds) });
}

/** The failure panel's reason: the error code's text when the catalogue has one. */
export function failureReason(message: string, tr: Translate): string {
	const code = extractAnalysisErrorCode(message);
	if (code) {
		const key = `analysisDetails.errorCodes.${code}`;
		const text = tr(key);
		if (text && text !== key) return text;
	}
	return tr('analysis.analysisFailedDesc');
}

/** Messages as a kept video stores them: code, severity and params only. */
export function keptWarnings(messages: CheckMessage[]): KeptCheckMessage[] {
	return messages.map(({ code, severity, params }) => ({ code, severity, params }));
}

/** One decimal, as the funnel records clip lengths and sizes. */
export function oneDecimal(value: number): number {
	return Math.round(value * 10) / 10;
}

/** The lower-cased text after the last dot of the file name, or "". */
export function fileTypeOf(path: string): string {
	const name = path.split(/[/\\]/).pop() ?? '';
	const dot = name.lastIndexOf('.');
	return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** Asks the back end to run a failed analysis again; throws `ApiClientError` on failure. */
export async function retryAnalysis(analysisId: string): Promise<void> {
	await apiRequest(`/analyses/${encodeURIComponent(analysisId)}/retry`, { method: 'POST' });
}
