// The analyses tab's rules: the compare selection (ordered, locked to the
// gait of the first one chosen), and the horse's age.
import { parseDay } from '$lib/utils/locale-format';

export interface ListedAnalysis {
	analysisId: string;
	status?: string;
	gait?: string;
	steps?: Record<string, unknown> | null;
	[key: string]: unknown;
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
export function horseAge(
	dateOfBirth: string | null | undefined,
	age: unknown,
	now: number = Date.now()
): number | null {
	if (dateOfBirth) {
		// A calendar day is born at local midnight; a date-time at its instant.
		const day = parseDay(dateOfBirth);
		const born = (day ? new Date(day.year, day.month - 1, day.day) : new Date(dateOfBirth)).getTime();
		if (Number.isFinite(born)) return Math.floor((now - born) / 31_557_600_000);
	}
	return typeof age === 'number' && Number.isFinite(age) ? age : null;
}
