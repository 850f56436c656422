// Shared looks of the profile dialogs' fields.
export const FIELD_ROW = 'grid gap-1.5 sm:grid-cols-4 sm:items-start sm:gap-4';
export const FIELD_LABEL = 'text-sm font-medium sm:pt-2 sm:text-right';
export const FIELD_INPUT =
	'h-9 w-full rounded-md border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';
export const FIELD_ERROR = 'mt-1 text-sm text-red-600';
/** Full screen on small screens, a centred box from `sm` up. */
export const FULL_ON_SMALL =
	'max-sm:top-0 max-sm:left-0 max-sm:h-full max-sm:max-w-none max-sm:translate-x-0 max-sm:translate-y-0 max-sm:rounded-none overflow-y-auto';

export type PillTone = 'green' | 'red' | 'yellow' | 'blue';
const PILL_TONES: Record<PillTone, string> = {
	green: 'bg-green-100 text-green-800 dark:bg-green-900/40 dark:text-green-300',
	red: 'bg-red-100 text-red-800 dark:bg-red-900/40 dark:text-red-300',
	yellow: 'bg-yellow-100 text-yellow-800 dark:bg-yellow-900/40 dark:text-yellow-300',
	blue: 'bg-blue-100 text-blue-800 dark:bg-blue-900/40 dark:text-blue-300'
};
/** A status pill: one line that never shrinks, so a tight row cannot squeeze it into a circle. */
export const pill = (tone: PillTone): string =>
	`${PILL_TONES[tone]} inline-flex shrink-0 whitespace-nowrap rounded-full px-2 py-0.5 text-xs font-medium`;
