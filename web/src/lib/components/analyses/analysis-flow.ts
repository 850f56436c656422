// What the analyses tables use of the analysis flow (upload state, unsent
// uploads, active-analysis watch), as one small contract. The flow hands its
// own members over with `provideAnalysisFlow` when its module loads; until then
// these stand-ins apply the same status rules and unsent-upload matching.
import { analysisBusyDialog } from '$lib/components/dialogs/analysis-busy-dialog.svelte';
import { getCurrentUserId } from '$lib/services/session-link';
import { videoQueue, type QueuedVideoUpload } from '$lib/upload';
import type { AnalysisRow } from './analyses-table';

export interface ActiveAnalysisChange {
	isActive: boolean;
	completedAnalysisId?: string;
	completedStatus?: string;
}

export interface DiscardRequest {
	item?: QueuedVideoUpload;
	analysis?: AnalysisRow;
	analyses?: AnalysisRow[];
	serverDeleted?: boolean;
}

export interface AnalysisFlow {
	analysisDisplayStatus(row: AnalysisRow): string;
	/** There is a result to open. */
	hasAnalysisResult(row: AnalysisRow): boolean;
	isAnalysisInProgress(row: AnalysisRow): boolean;
	showUnsentAnalysisDialog(row: AnalysisRow): Promise<void>;
	discardUnsentAnalysis(request: DiscardRequest): Promise<void>;
	/** The catalogue text of a failure, or null. */
	localizeAnalysisMessage(t: (key: string) => string, ...messages: (string | undefined)[]): string | null;
	setAnalysisInProgress(inProgress: boolean): void;
	/** Follows the active-analysis watch; returns the unsubscribe function. */
	subscribeActiveAnalyses(listener: (change: ActiveAnalysisChange) => void): () => void;
	/** Opens the share dialog for an analysis of a horse; the tables offer "Share" only once it is given. */
	openShareDialog?: (analysisId: string, horseId: string) => void;
}

const numericSteps = (row: AnalysisRow): number[] | null => {
	const steps = row.steps;
	if (!steps || typeof steps !== 'object') return null;
	return Object.values(steps).filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
};

function displayStatus(row: AnalysisRow): string {
	const status = row.status ?? '';
	if (status === 'pending') return 'pending';
	if (status === 'processing' || status === 'in_queue') return 'processing';
	if (status === 'failed') return 'failed';
	const steps = numericSteps(row);
	if (steps) {
		const sum = steps.reduce((a, b) => a + b, 0);
		if (steps.includes(0) || sum === 0) return 'failed';
		if (sum < 4) return 'warning';
	}
	return status || 'completed';
}

function hasResult(row: AnalysisRow): boolean {
	const shown = displayStatus(row);
	if (shown === 'pending' || shown === 'processing') return false;
	if (shown !== 'failed') return true;
	const steps = numericSteps(row);
	return !!steps && !steps.includes(0) && steps.reduce((a, b) => a + b, 0) !== 0;
}

/** A queued upload and a pending analysis of the back end are the same one. */
function matches(item: QueuedVideoUpload, row: AnalysisRow): boolean {
	if (row.status !== 'pending' || row.horseId !== item.horseId) return false;
	const at = Date.parse(String(row.createdAt ?? ''));
	return Number.isFinite(at) && item.createdAt - 3_600_000 <= at && at <= item.createdAt + 60_000;
}

function ownUnsent(): QueuedVideoUpload[] {
	try {
		const user = getCurrentUserId();
		return videoQueue
			.getQueue()
			.filter((i) => i.ownerUserId === user && ['queued', 'retry_wait', 'uploading'].includes(i.status))
			.sort((a, b) => b.createdAt - a.createdAt);
	} catch {
		return [];
	}
}

const standIns: AnalysisFlow = {
	analysisDisplayStatus: displayStatus,
	hasAnalysisResult: hasResult,
	isAnalysisInProgress: (row) => row.status === 'processing' || row.status === 'in_queue',
	async showUnsentAnalysisDialog(row) {
		analysisBusyDialog.open({
			kind: 'unsent',
			hasLocalVideo: ownUnsent().some((i) => matches(i, row)),
			analyses: [row as never],
			analysis: row as never
		});
	},
	async discardUnsentAnalysis({ item, analysis, analyses = [] }) {
		// The tables call this only after deleting the analysis at the back end.
		const server = analysis ?? (item ? analyses.find((a) => matches(item, a)) : undefined);
		const items = item ? [item] : server ? ownUnsent().filter((i) => matches(i, server)) : [];
		for (const i of items) await videoQueue.removeItem(i.id);
	},
	// Until the flow brings its catalogue of failure codes, the message as the back end wrote it.
	localizeAnalysisMessage: (_t, ...messages) => messages.find((m) => m && m.trim())?.trim() ?? null,
	setAnalysisInProgress: () => {},
	subscribeActiveAnalyses: () => () => {}
};

let flow: AnalysisFlow = standIns;

export function provideAnalysisFlow(next: Partial<AnalysisFlow> | null): void {
	flow = { ...standIns, ...(next ?? {}) };
}

export function analysisFlow(): AnalysisFlow {
	return flow;
}
