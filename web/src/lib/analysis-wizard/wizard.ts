// The new-analysis wizard's rules, apart from its screen: the clip's quality
// record, the time-left text, the failure reason, the record of a kept clip's
// horse.
import { extractAnalysisErrorCode } from '$lib/analysis';
import type { CheckMessage } from '$lib/video-check';
import type { KeptCheckMessage } from '$lib/upload/kept-videos';
import { judgeQuality, type VideoQualityCheck as ClipQuality } from '$lib/video-editor/timeline';

export interface VideoQualityCheck extends ClipQuality {
	fps: number;
}

/** The editor's quality rule (length and picture), with the clip's frame rate kept beside it. */
export function videoQualityCheck(meta: {
	duration: number;
	width: number;
	height: number;
	fps: number;
}): VideoQualityCheck {
	return { ...judgeQuality(meta.duration, meta.width, meta.height), fps: meta.fps };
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
