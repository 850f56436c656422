// The rows of the panels above the analyses tables: the own unsent uploads
// not already listed as a pending analysis, the kept videos, and the horse
// names and short dates they show.
import { formatDate } from '$lib/utils/locale-format';
import type { QueuedVideoUpload } from '$lib/upload/queue-items';
import { matchesServerAnalysis, ownUnsentUploads, type ListedAnalysis } from './busy';
import type { KeptVideoSummary } from './kept-videos-source';

export function queuedPanelRows(
	items: QueuedVideoUpload[],
	analyses: ListedAnalysis[] = [],
	horseId?: string | null
): QueuedVideoUpload[] {
	return ownUnsentUploads(items)
		.filter((item) => !horseId || item.horseId === horseId)
		.filter((item) => !analyses.some((a) => matchesServerAnalysis(item, a)));
}

export function keptPanelRows(videos: KeptVideoSummary[], horseId?: string | null): KeptVideoSummary[] {
	return videos.filter((v) => !horseId || v.horseId === horseId);
}

/** Numeric day and short month in the page's language ("19 Dec"); empty for a date that cannot be read. */
export function shortDate(value: number | string, language: string | null): string {
	return formatDate(value, 'dayMonth', language);
}

export function horseNameOf(horses: { horseId: string; name?: string }[], horseId: string): string {
	return horses.find((h) => h.horseId === horseId)?.name ?? '';
}
