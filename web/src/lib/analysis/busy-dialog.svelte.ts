// The state of the page-wide dialog that explains why a new analysis cannot
// start yet. The analysis flow decides what it shows (`open`); its two actions
// come from busy.ts through the page's wiring (src/lib/wiring.ts);
// `AnalysisBusyDialog` in the signed-in layout renders it.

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

let actions: AnalysisBusyActions | null = null;

export function provideAnalysisBusyActions(next: AnalysisBusyActions): void {
	actions = next;
}

export function analysisBusyActions(): AnalysisBusyActions {
	if (!actions) throw new Error('The analysis busy dialog is not joined to the analysis flow yet.');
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
