// The recording conditions of an analysis: which choices each one has, and
// what a change sends to the back end.

export const CONDITION_FIELDS = ['surface', 'warmUp', 'shoeing', 'nerveBlock', 'flexionTest'] as const;
export type ConditionField = (typeof CONDITION_FIELDS)[number];

export const CONDITION_CHOICES: Record<ConditionField, readonly string[]> = {
	surface: ['soft', 'hard'],
	warmUp: ['warm', 'cold'],
	shoeing: ['fresh', 'mid', 'due', 'barefoot'],
	nerveBlock: ['yes', 'no'],
	flexionTest: ['yes', 'no']
};

const BOOLEAN_FIELDS = new Set<ConditionField>(['nerveBlock', 'flexionTest']);

export interface AnalysisConditions {
	analysisId: string;
	surface?: string | null;
	warmUp?: string | null;
	shoeing?: string | null;
	nerveBlock?: boolean | null;
	flexionTest?: boolean | null;
	note?: string | null;
	[field: string]: unknown;
}

/** The choice shown for a field: null when it is not given. */
export function currentChoice(record: Record<string, unknown>, field: ConditionField): string | null {
	const value = record[field];
	if (BOOLEAN_FIELDS.has(field)) return value === true ? 'yes' : value === false ? 'no' : null;
	return typeof value === 'string' && value !== '' ? value : null;
}

/** The body of the request for choosing `choice` (null unsets), or null when nothing changes. */
export function conditionChange(
	record: Record<string, unknown>,
	field: ConditionField,
	choice: string | null
): Record<string, string | boolean | null> | null {
	if (choice === currentChoice(record, field)) return null;
	if (choice === null) return { [field]: null };
	if (BOOLEAN_FIELDS.has(field)) return { [field]: choice === 'yes' };
	return { [field]: choice };
}

/** The note change when its area loses focus, or null when it is the stored note. */
export function noteChange(record: Record<string, unknown>, text: string): { note: string | null } | null {
	const trimmed = text.trim();
	const stored = typeof record.note === 'string' ? record.note : '';
	if (trimmed === stored) return null;
	return { note: trimmed === '' ? null : trimmed };
}

/** Whether the form layout shows the note area. */
export const showsConditionNote = (record: Record<string, unknown>) =>
	record.nerveBlock === true || record.flexionTest === true;
