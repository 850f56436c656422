// Shared looks of the profile dialogs' fields.
export const FIELD_ROW = 'grid gap-1.5 sm:grid-cols-4 sm:items-start sm:gap-4';
export const FIELD_LABEL = 'text-sm font-medium sm:pt-2 sm:text-right';
export const FIELD_INPUT =
	'h-9 w-full rounded-md border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';
export const FIELD_ERROR = 'mt-1 text-sm text-red-600';
/** Full screen on small screens, a centred box from `sm` up. */
export const FULL_ON_SMALL =
	'max-sm:top-0 max-sm:left-0 max-sm:h-full max-sm:max-w-none max-sm:translate-x-0 max-sm:translate-y-0 max-sm:rounded-none overflow-y-auto';
