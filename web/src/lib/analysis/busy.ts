// One analysis at a time, and a video saved for sending counts as one: which
// queued uploads are the user's unsent ones, when such an upload and a
// "pending" analysis of the back end are the same analysis, how an unsent
// analysis is discarded on both sides, and the dialog that explains it.
import { analysisBusyDialog, type AnalysisBusyDialogState, type AnalysisSummary } from './busy-dialog.svelte';
import { connectivity } from '$lib/connectivity';
import { syncStore } from '$lib/services/sync-store.svelte';
import { deleteAnalysis, getAnalysesPage } from '$lib/services/analyses';
import { getCurrentUserId } from '$lib/api/session-link';
import type { QueuedVideoUpload } from '$lib/upload/queue-items';
import { videoQueue } from '$lib/upload/video-queue';

export type { AnalysisSummary };

/** What the rules read of an analysis that a list shows. */
export interface ListedAnalysis {
	analysisId: string;
	status?: string | null;
	horseId?: string | null;
	createdAt?: string | null;
}

/** A pending analysis may be created up to one hour before the upload and one minute after it. */
export const MATCH_BEFORE_MS = 3_600_000;
export const MATCH_AFTER_MS = 60_000;
export const BUSY_DIALOG_PAGE_SIZE = 10;

const UNSENT = new Set(['queued', 'retry_wait', 'uploading']);

/** The current user's uploads that are not sent and not given up, newest first. */
export function ownUnsentUploads(items: QueuedVideoUpload[]): QueuedVideoUpload[] {
	const user = getCurrentUserId();
	if (!user) return [];
	return items.filter((i) => i.ownerUserId === user && UNSENT.has(i.status)).sort((a, b) => b.createdAt - a.createdAt);
}

export function loadOwnUnsentUploads(): QueuedVideoUpload[] {
	return ownUnsentUploads(videoQueue.getQueue());
}

function readOwnUnsent(): QueuedVideoUpload[] {
	try {
		return loadOwnUnsentUploads();
	} catch (error) {
		console.warn('Could not read the upload queue:', error);
		return [];
	}
}

export function matchesServerAnalysis(
	item: Pick<QueuedVideoUpload, 'horseId' | 'createdAt'>,
	analysis: ListedAnalysis
): boolean {
	if (analysis.status !== 'pending' || analysis.horseId !== item.horseId) return false;
	const created = Date.parse(String(analysis.createdAt ?? ''));
	if (!Number.isFinite(created)) return false;
	return created >= item.createdAt - MATCH_BEFORE_MS && created <= item.createdAt + MATCH_AFTER_MS;
}

export interface DiscardRequest {
	item?: QueuedVideoUpload;
	analysis?: ListedAnalysis;
	analyses?: ListedAnalysis[];
	/** The analysis was deleted at the back end already. */
	serverDeleted?: boolean;
}

/**
 * Deletes the pending analysis at the back end first (stopping if that fails),
 * then the local uploads; one being sent is stopped by the queue as it goes.
 */
export async function discardUnsentAnalysis({
	item,
	analysis,
	analyses = [],
	serverDeleted = false
}: DiscardRequest): Promise<void> {
	const target = analysis ?? (item ? analyses.find((a) => matchesServerAnalysis(item, a)) : undefined);
	const uploads = item ? [item] : target ? loadOwnUnsentUploads().filter((u) => matchesServerAnalysis(u, target)) : [];
	if (target && !serverDeleted) await deleteAnalysis(target.analysisId);
	for (const upload of uploads) await videoQueue.removeItem(upload.id);
}

/** Every own unsent upload with its matching pending analysis, then every other pending one. */
export async function discardAllUnsentAnalyses(analyses: ListedAnalysis[]): Promise<void> {
	const noted = new Set<string>();
	for (const item of loadOwnUnsentUploads()) {
		const match = analyses.find((a) => matchesServerAnalysis(item, a));
		if (match) noted.add(match.analysisId);
		await discardUnsentAnalysis({ item, analyses });
	}
	for (const analysis of analyses) {
		if (analysis.status === 'pending' && !noted.has(analysis.analysisId)) await discardUnsentAnalysis({ analysis });
	}
}

export function showUnsentAnalysisDialog(analysis: AnalysisSummary): void {
	const uploads = readOwnUnsent();
	analysisBusyDialog.open({
		kind: 'unsent',
		hasLocalVideo: uploads.some((u) => matchesServerAnalysis(u, analysis)),
		analyses: [analysis],
		analysis
	});
}

export async function showAnalysisBusyDialog(): Promise<void> {
	const uploads = readOwnUnsent();
	let analyses: AnalysisSummary[] = [];
	try {
		analyses = (await getAnalysesPage(1, BUSY_DIALOG_PAGE_SIZE)).items as AnalysisSummary[];
	} catch (error) {
		console.warn('Could not read the analyses for the busy dialog:', error);
	}
	const pending = analyses.filter((a) => a.status === 'pending');
	const running = analyses.find((a) => a.status === 'in_queue' || a.status === 'processing');
	if (uploads.length > 0 || (pending.length > 0 && !running)) {
		analysisBusyDialog.open({ kind: 'unsent', hasLocalVideo: uploads.length > 0, analyses });
	} else {
		analysisBusyDialog.open({ kind: 'running', ...(running ? { analysisId: running.analysisId } : {}) });
	}
}

/** "busy" once the dialog is open (a video waits to be sent), else "ok". */
export async function checkCanStartNewAnalysis(): Promise<'busy' | 'ok'> {
	if (readOwnUnsent().length === 0) return 'ok';
	await showAnalysisBusyDialog();
	return 'busy';
}

/** The dialog's "Try sending now": a connection check, then a forced sync. */
export async function trySendingNow(): Promise<void> {
	await connectivity.checkConnection();
	await syncStore.triggerSync(true);
}

/** The dialog's delete: its one analysis, else every unsent one it lists. */
export function deleteUnsent(state: Extract<AnalysisBusyDialogState, { kind: 'unsent' }>): Promise<void> {
	return state.analysis
		? discardUnsentAnalysis({ analysis: state.analysis })
		: discardAllUnsentAnalyses(state.analyses);
}
