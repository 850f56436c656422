// The analyses tab's rules: the status an analysis is shown with, and the
// compare selection (ordered, locked to the gait of the first one chosen).

export interface ListedAnalysis {
	analysisId: string;
	status?: string;
	gait?: string;
	steps?: unknown;
	[key: string]: unknown;
}

/** The status shown for an analysis: its steps can turn a finished one into a failure or a warning. */
export function analysisDisplayStatus(analysis: { status?: string; steps?: unknown }): string {
	const status = analysis.status;
	if (status === 'pending') return 'pending';
	if (status === 'processing' || status === 'in_queue') return 'processing';
	if (status === 'failed') return 'failed';
	const steps = analysis.steps;
	if (steps && typeof steps === 'object') {
		const values = Object.values(steps as Record<string, unknown>).filter((v): v is number => typeof v === 'number');
		if (values.length > 0) {
			const sum = values.reduce((a, b) => a + b, 0);
			if (values.some((v) => v === 0) || sum === 0) return 'failed';
			if (sum < 4) return 'warning';
		}
	}
	return status || 'completed';
}

export interface CompareState {
	selected: string[];
	lockedGait: string | null;
}

/** Adds or removes an analysis; the first one added locks the gait, removing the last frees it. */
export function toggleCompare(state: CompareState, analysis: { analysisId: string; gait?: string }): CompareState {
	if (state.selected.includes(analysis.analysisId)) {
		const selected = state.selected.filter((id) => id !== analysis.analysisId);
		return { selected, lockedGait: selected.length === 0 ? null : state.lockedGait };
	}
	const selected = [...state.selected, analysis.analysisId];
	return { selected, lockedGait: state.selected.length === 0 ? (analysis.gait ?? null) : state.lockedGait };
}

export function compareHref(horseId: string, selected: string[]): string {
	return `/app/horses/${encodeURIComponent(horseId)}/compare?ids=${selected.map(encodeURIComponent).join(',')}`;
}

/** Whole years since the date of birth (365.25-day years), else the record's age, else null. */
export function horseAge(dateOfBirth: string | null | undefined, age: unknown, now: number = Date.now()): number | null {
	if (dateOfBirth) {
		const born = new Date(/^\d{4}-\d{2}-\d{2}$/.test(dateOfBirth) ? `${dateOfBirth}T00:00:00` : dateOfBirth).getTime();
		if (Number.isFinite(born)) return Math.floor((now - born) / 31_557_600_000);
	}
	return typeof age === 'number' && Number.isFinite(age) ? age : null;
}
