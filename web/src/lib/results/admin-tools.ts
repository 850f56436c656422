// Rules of the administrator result tools: the fields of local dates, the
// edited details, and what a replacement file must be. Server dates are read by
// the page's one date rule (`parseServerDate`: without a zone, UTC).
import { parseServerDate } from '$lib/utils/server-date';

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DDTHH:MM" in local time, as a date-and-time field holds it; "" for an invalid date. */
export function localDateTimeField(value: unknown): string {
	const d = parseServerDate(value);
	if (!d) return '';
	return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Two-digit hours and minutes in local time. */
export function localClock(value: unknown): string {
	const d = parseServerDate(value);
	return d ? `${two(d.getHours())}:${two(d.getMinutes())}` : '';
}

export interface EditedDetails {
	gait: string;
	direction: string;
	recordedAt: string;
}

export function editedDetailsOf(analysis: Record<string, unknown> | null | undefined): EditedDetails {
	return {
		gait: typeof analysis?.gait === 'string' ? analysis.gait : '',
		direction: typeof analysis?.direction === 'string' ? analysis.direction : '',
		recordedAt: localDateTimeField(analysis?.createdAt)
	};
}

/** Only the changed fields; the date as the UTC ISO form of the local time entered. */
export function detailChanges(analysis: Record<string, unknown>, edited: EditedDetails): Record<string, string> {
	const before = editedDetailsOf(analysis);
	const changes: Record<string, string> = {};
	if (edited.gait && edited.gait !== before.gait) changes.gait = edited.gait;
	if (edited.direction && edited.direction !== before.direction) changes.direction = edited.direction;
	if (edited.recordedAt && edited.recordedAt !== before.recordedAt) {
		const local = new Date(edited.recordedAt);
		if (!Number.isNaN(local.getTime())) changes.createdAt = local.toISOString();
	}
	return changes;
}

/** The replacement document: a JSON object, else null (arrays, null, numbers and strings are refused). */
export function parseResultObject(bytes: Uint8Array): Record<string, unknown> | null {
	try {
		const value: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
		return value !== null && typeof value === 'object' && !Array.isArray(value)
			? (value as Record<string, unknown>)
			: null;
	} catch {
		return null;
	}
}

export interface AdminOwner {
	userId?: string;
	email?: string;
	firstName?: string;
	lastName?: string;
	username?: string;
}

export function ownerLabel(owner: AdminOwner | null | undefined): string {
	if (!owner) return '';
	const name = [owner.firstName ?? '', owner.lastName ?? ''].join(' ').trim() || owner.username || '';
	return `${name} · ${owner.email ?? ''}`;
}

/** True when an API error names the missing original video in its code or body. */
export function mentionsMissingOriginal(error: unknown): boolean {
	const e = error as { code?: unknown; body?: unknown } | null;
	if (!e) return false;
	const text = [e.code, typeof e.body === 'string' ? e.body : JSON.stringify(e.body ?? '')].join(' ');
	return text.includes('ORIGINAL_VIDEO_NOT_FOUND');
}
