// The state of the page-wide dialog that explains why a new analysis cannot
// start yet. The analysis flow decides what it shows (`open`) and supplies the
// two actions; `AnalysisBusyDialog` in the signed-in layout renders it.
import { connectivity } from '$lib/connectivity';
import { syncStore } from '$lib/services/sync-store.svelte';

/** An analysis as the analyses service lists it; the dialog reads these fields. */
export interface AnalysisSummary {
	analysisId: string;
	status: string;
	horseId?: string;
	createdAt?: string;
	[field: string]: unknown;
}

export type AnalysisBusyDialogState =
	| { kind: 'running'; analysisId?: string }
	| { kind: 'unsent'; hasLocalVideo: boolean; analyses: AnalysisSummary[]; analysis?: AnalysisSummary };

export interface AnalysisBusyActions {
	/** "Try sending now": a connection check, then a forced sync. */
	trySendingNow(): Promise<void>;
	/** Deletes what the unsent state is about: its one `analysis`, else every unsent one of `analyses`. */
	deleteUnsent(state: Extract<AnalysisBusyDialogState, { kind: 'unsent' }>): Promise<void>;
}

let actions: AnalysisBusyActions = {
	async trySendingNow() {
		await connectivity.checkConnection();
		await syncStore.triggerSync(true);
	},
	async deleteUnsent() {
		throw new Error('Unsent analyses cannot be deleted in this build.');
	}
};

/** The analysis flow hands its own actions over here once. */
export function setAnalysisBusyActions(next: Partial<AnalysisBusyActions>): void {
	actions = { ...actions, ...next };
}

export function analysisBusyActions(): AnalysisBusyActions {
	return actions;
}

class AnalysisBusyDialogStore {
	state = $state<AnalysisBusyDialogState | null>(null);

	open(state: AnalysisBusyDialogState): void {
		this.state = state;
	}

	close(): void {
		this.state = null;
	}
}

export const analysisBusyDialog = new AnalysisBusyDialogStore();
