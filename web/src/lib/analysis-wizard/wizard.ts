// The new-analysis wizard's rules, apart from its screen: the clip's quality
// record, the time-left text, the failure reason, the record of a kept clip's
// horse.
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
	// The horse is filmed from the side in landscape (the recording guide and its quiz): a portrait picture does not pass.
	const resolutionOk = shorter === 0 || (shorter >= MIN_SHORT_SIDE && meta.width >= meta.height);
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

export interface ProgressFigure {
	/** Where the bar stands, 0 to 100. */
	bar: number;
	/** The figure beside the message, or null when the message carries its own. */
	label: number | null;
}

/**
 * One figure on the progress view: while the video is being sent the message
 * says how much of it went ("Sending the video… 70%"), so the bar follows
 * that share and no second figure stands beside it; otherwise the bar and the
 * figure are the analysis's overall progress.
 */
export function progressFigure(progress: number, sendingFraction: number | null | undefined): ProgressFigure {
	const clamp = (n: number) => Math.max(0, Math.min(100, Math.round(Number.isFinite(n) ? n : 0)));
	if (typeof sendingFraction === 'number') return { bar: clamp(sendingFraction * 100), label: null };
	const overall = clamp(progress);
	return { bar: overall, label: overall };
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

export type WizardEntry = { kind: 'kept'; id: string } | { kind: 'horse'; id: string } | { kind: 'none' };

/** What the address asks the wizard to open with: a kept clip wins over a horse. */
export function wizardEntry(query: URLSearchParams): WizardEntry {
	const kept = query.get('kept');
	if (kept) return { kind: 'kept', id: kept };
	const horse = query.get('horse');
	return horse ? { kind: 'horse', id: horse } : { kind: 'none' };
}
