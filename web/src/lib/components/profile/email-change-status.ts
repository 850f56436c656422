// The e-mail change status the back end keeps for an account, and the rule by
// which the profile screens show the back end's dates.
import { parseServerDate } from '$lib/utils/server-date';

export interface EmailChangeStatus {
	hasPendingChange: boolean;
	currentEmail?: string;
	newEmail?: string;
	expiresAt?: string | null;
}

/** A back-end date as a date alone in the locale's default format, or `fallback`. */
export function formatProfileDate(value: unknown, localeTag: string, fallback: string): string {
	const date = parseServerDate(value);
	return date ? date.toLocaleDateString(localeTag) : fallback;
}
