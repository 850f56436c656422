// Rules of the analysis information table: what each row shows, and the note.

export const NOTE_MAX_LENGTH = 500;
export const NOTE_PREVIEW_LENGTH = 100;

/** The gait confidence in whole percent (capped at 100), or null when none is shown. */
export function confidencePercent(gaitConfidence: unknown): number | null {
	if (typeof gaitConfidence !== 'number' || !(gaitConfidence > 0)) return null;
	return Math.min(Math.round(gaitConfidence * 100), 100);
}

export type FpsTone = 'green' | 'amber' | 'red';

/** The frame-rate badge: rounded text, colour from the unrounded value; null hides the row. */
export function fpsBadge(fps: unknown): { text: string; tone: FpsTone } | null {
	if (typeof fps !== 'number' || !Number.isFinite(fps) || fps === 0) return null;
	const tone: FpsTone = fps >= 55 ? 'green' : fps >= 25 ? 'amber' : 'red';
	return { text: `${Math.round(fps)} fps`, tone };
}

/** The note as the row shows it: cut after 100 characters, with the whole note for a tooltip. */
export function notePreview(note: unknown): { text: string; full: string | null } | null {
	if (typeof note !== 'string' || note === '') return null;
	// Code points, so a cut never splits a character in two.
	const chars = Array.from(note);
	if (chars.length <= NOTE_PREVIEW_LENGTH) return { text: note, full: null };
	return { text: `${chars.slice(0, NOTE_PREVIEW_LENGTH).join('')}…`, full: note };
}

/** What a save sends: the trimmed text, or null when nothing is left. */
export function noteToSave(edited: string): string | null {
	const trimmed = edited.trim();
	return trimmed === '' ? null : trimmed;
}

/** Placeholder of the note's text area. */
export function notePlaceholderKey(analysis: { nerveBlock?: unknown; flexionTest?: unknown }): string {
	if (analysis.nerveBlock === true) return 'analysisComponents.conditions.nerveBlockNotePlaceholder';
	if (analysis.flexionTest === true) return 'analysisComponents.conditions.flexionTestNotePlaceholder';
	return 'analysisComponents.infoTable.notePlaceholder';
}

/** The camera row's text key, or null when the row is hidden. */
export function cameraKey(type: unknown): string | null {
	if (typeof type !== 'string' || type === '' || type === 'stationary') return null;
	return type === 'moving' || type === 'tracking'
		? 'analysisComponents.infoTable.cameraTracking'
		: 'analysisComponents.infoTable.cameraMixed';
}

export interface QualityFactor {
	impact?: string;
	message?: string;
}

/** Only the factors that lowered the score, in the server's order. */
export function negativeFactors(score: unknown): QualityFactor[] {
	const factors = (score as { factors?: unknown } | null)?.factors;
	if (!Array.isArray(factors)) return [];
	return factors.filter(
		(f): f is QualityFactor => !!f && typeof f === 'object' && (f as QualityFactor).impact === 'negative'
	);
}

const ADMIN_ROLES = new Set(['Admin', 'SuperAdmin']);

/** True for a profile with an administrator role. */
export function isAdminProfile(profile: unknown): boolean {
	const roles = (profile as { userRoles?: unknown } | null)?.userRoles;
	return (
		Array.isArray(roles) && roles.some((r) => ADMIN_ROLES.has((r as { roleName?: unknown } | null)?.roleName as string))
	);
}
