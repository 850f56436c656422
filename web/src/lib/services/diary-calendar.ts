// The calendar's feed of diary events, filed documents and dates found in
// files, for a range of days: one request, filtered again here, cached per
// time zone, range and horse under the tag that diary and document changes drop.
import { advancedCache } from '$lib/cache/advanced-cache';
import { apiRequestData } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

export const DIARY_CALENDAR_CACHE_TAG = 'diary-calendar';

export interface CalendarFileRef {
	documentId: string;
	name: string;
}

export interface CalendarEvent {
	date: string;
	eventType: string;
	diaryId: string;
	horseId: string;
	horseName?: string;
	category?: string;
	message?: string;
	files?: CalendarFileRef[];
	file?: CalendarFileRef;
	due?: boolean;
	match?: { diaryId: string; category: string; date: string } | null;
	canManage?: boolean;
}

export interface DiaryCalendarFilters {
	dateFrom?: string;
	dateTo?: string;
	horseId?: string;
}

export function systemTimeZone(): string {
	try {
		return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
	} catch {
		return 'UTC';
	}
}

/** Keeps the events of the range (the end exclusive) and of the horse, when given. */
export function filterCalendarEvents(events: unknown, filters: DiaryCalendarFilters): CalendarEvent[] {
	if (!Array.isArray(events)) return [];
	return (events as CalendarEvent[]).filter(
		(e) =>
			e &&
			typeof e.date === 'string' &&
			(!filters.dateFrom || e.date >= filters.dateFrom) &&
			(!filters.dateTo || e.date < filters.dateTo) &&
			(!filters.horseId || e.horseId === filters.horseId)
	);
}

export function diaryCalendarCacheKey(timeZone: string, filters: DiaryCalendarFilters): string {
	return [
		'diary-calendar-events-v2',
		timeZone,
		filters.dateFrom ?? '*',
		filters.dateTo ?? '*',
		filters.horseId ?? '*'
	].join(':');
}

export async function getDiaryCalendar(filters: DiaryCalendarFilters = {}, useCache = true): Promise<CalendarEvent[]> {
	const timeZone = systemTimeZone();
	const query = new URLSearchParams();
	if (filters.dateFrom) query.set('dateFrom', filters.dateFrom);
	if (filters.dateTo) query.set('dateTo', filters.dateTo);
	if (filters.horseId) query.set('horseId', filters.horseId);
	query.set('includeDocuments', 'true');
	query.set('includeSuggestions', 'true');
	query.set('documentTimeZone', timeZone);
	const load = async () =>
		filterCalendarEvents(await apiRequestData<unknown>(apiPath`/user/diary-calendar?${query}`), filters);
	if (!useCache) return load();
	return advancedCache.withCache(diaryCalendarCacheKey(timeZone, filters), load, { tags: [DIARY_CALENDAR_CACHE_TAG] });
}
