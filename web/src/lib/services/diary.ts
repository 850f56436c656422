// A horse's care diary: the list in cursor pages revalidated with an ETag, an
// offline copy in the `diaries` collection, and creates, updates and deletes
// that fall back to the change queue when the back end cannot be reached.
import { advancedCache } from '$lib/cache/advanced-cache';
import { connectivity, isAccessError } from '$lib/connectivity/connectivity.svelte';
import { DIARY_SLOTS, type DiarySlot } from '$lib/horses/diary-categories';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import {
	belongsToCurrentUser,
	isPermanentClientError,
	isTempId,
	syncErrorStatus,
	syncQueue
} from '$lib/offline/sync-queue';
import {
	AccountChangedError,
	apiRequest,
	apiRequestData,
	assertAccountGeneration,
	currentAccountGeneration
} from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';
import { isRecord } from '$lib/api/guards';

export type DiarySlotValues = Partial<Record<DiarySlot, string | null>>;

export interface DiaryEntry extends DiarySlotValues, OfflineRecord {
	diaryId: string;
	id: string;
	horseId: string;
	category: string;
	createdAt: string;
	updatedAt: string;
	createdByUserId?: string;
}

export interface DiaryPage {
	items: DiaryEntry[];
	pageSize: number;
	hasMore: boolean;
	nextCursor: string | null;
}

/** What create and update take: the category and the slots (anything else is ignored). */
export type DiaryEntryValues = DiarySlotValues & { category?: string | null; [other: string]: unknown };

export type DiaryFieldsBody = { horseId: string; category: string } & Record<DiarySlot, string | null>;

export const DIARY_REQUEST_SPACING_MS = 100;
export const DIARY_PAGE_SIZE = 100;
/** Cache tag of the calendar feed, which every diary change makes stale. */
export const DIARY_CALENDAR_TAG = 'diary-calendar';

export const DIARY_DELETED_MESSAGE = 'Diary entry deleted successfully';
export const DIARY_DELETE_PENDING_MESSAGE = 'Diary entry deleted (pending sync)';
export const DIARY_DELETE_FORBIDDEN_MESSAGE = 'You do not have permission to delete this diary entry';
export const INVALID_CURSOR_RESPONSE = 'Invalid diary cursor response';
export const INVALID_CURSOR_SEQUENCE = 'Invalid diary cursor sequence';

/** A diary list as read: `refreshFailed` when the back end could not give it and the offline copy stands in. */
export interface DiaryListResult {
	entries: DiaryEntry[];
	refreshFailed: boolean;
}

let lastRequestStart = 0;
const inFlight = new Map<string, Promise<DiaryListResult>>();

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Lists, creates and updates start at least 100 ms apart, so views loading together do not burst. */
async function spaceRequest(): Promise<void> {
	const wait = lastRequestStart + DIARY_REQUEST_SPACING_MS - Date.now();
	if (wait > 0) await sleep(wait);
	lastRequestStart = Date.now();
}

const horsePath = (horseId: string) => apiPath`/horses/${horseId}/diaries`;
const entryPath = (horseId: string, diaryId: string) => apiPath`/horses/${horseId}/diaries/${diaryId}`;
const etagName = (horseId: string, category?: string | null) => `diaries:${horseId}:${category || '*'}`;

/** The entry as the page keeps it: `id` mirrors `diaryId`, `updatedAt` falls back to `createdAt`. */
export function normaliseDiaryEntry(entry: OfflineRecord): DiaryEntry {
	return { ...entry, id: entry.diaryId, updatedAt: entry.updatedAt ?? entry.createdAt } as DiaryEntry;
}

export function buildDiaryBody(horseId: string, values: DiaryEntryValues): DiaryFieldsBody {
	const body = { horseId, category: values.category || 'general' } as DiaryFieldsBody;
	for (const slot of DIARY_SLOTS) {
		const v = values[slot];
		body[slot] = v === undefined || v === null || v === '' ? null : String(v);
	}
	return body;
}

async function dropCalendarCache(): Promise<void> {
	await advancedCache
		.clear(DIARY_CALENDAR_TAG)
		.catch((error) => console.warn('Failed to clear the diary calendar cache:', error));
}

async function storeQuietly(entry: DiaryEntry): Promise<void> {
	try {
		await offlineDb.upsert(Collections.DIARIES, entry.diaryId, entry);
	} catch (error) {
		console.warn('Failed to save diary to offline DB:', error);
	}
}

/** Puts an entry's offline copy back as it was before a change the back end refused. */
async function restoreEntry(diaryId: string, previous: OfflineRecord | null): Promise<void> {
	try {
		if (previous) await offlineDb.upsert(Collections.DIARIES, diaryId, previous);
		else await offlineDb.remove(Collections.DIARIES, diaryId);
	} catch (error) {
		console.warn('Failed to restore the offline copy of a diary entry:', error);
	}
}

export async function getOfflineDiaries(horseId: string, category?: string | null): Promise<DiaryEntry[]> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const rows = await offlineDb.getByField(Collections.DIARIES, 'horseId', horseId);
	assertAccountGeneration(g);
	return rows.filter((r) => !category || r.category === category).map(normaliseDiaryEntry);
}

async function requestPage(
	horseId: string,
	category: string | null | undefined,
	cursor: string | null,
	etag: string | null
) {
	const query = new URLSearchParams({ limit: String(DIARY_PAGE_SIZE) });
	if (category) query.set('category', category);
	if (cursor) query.set('cursor', cursor);
	await spaceRequest();
	return apiRequest<unknown>(`${horsePath(horseId)}?${query}`, { headers: etag ? { 'If-None-Match': etag } : {} });
}

function pageOf(data: unknown): { items: unknown[]; hasMore: boolean; nextCursor: unknown } {
	if (Array.isArray(data)) return { items: data, hasMore: false, nextCursor: null };
	if (isRecord(data) && Array.isArray(data.items))
		return { items: data.items, hasMore: data.hasMore === true, nextCursor: data.nextCursor };
	throw new Error(INVALID_CURSOR_RESPONSE);
}

/** The horse's queued diary changes, laid over a server list: deletes out, local creates and edits in. */
async function overlayPending(horseId: string, byId: Map<string, DiaryEntry>): Promise<void> {
	const local = new Map(
		(await offlineDb.getByField(Collections.DIARIES, 'horseId', horseId)).map((e) => [e.diaryId as string, e])
	);
	for (const item of await syncQueue.getQueue()) {
		if (item.entityType !== 'diary' || !belongsToCurrentUser(item)) continue;
		const body = item.body as { horseId?: unknown } | undefined;
		if (body?.horseId !== horseId && !item.endpoint.includes(apiPath`/horses/${horseId}/`)) continue;
		if (item.operation === 'delete') {
			byId.delete(item.entityId);
			continue;
		}
		const entry = local.get(item.entityId);
		if (entry) byId.set(item.entityId, normaliseDiaryEntry(entry));
	}
}

async function refreshDiaries(horseId: string, category?: string | null): Promise<DiaryListResult> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	if (connectivity.isOnline) {
		try {
			const name = etagName(horseId, category);
			const stored = await offlineDb.getCollectionEtag(name);
			const first = await requestPage(horseId, category, null, stored);
			assertAccountGeneration(g);
			if (first.notModified) return { entries: await getOfflineDiaries(horseId, category), refreshFailed: false };

			let page = pageOf(first.data);
			const items = [...page.items];
			const used = new Set<string>();
			while (page.hasMore) {
				const cursor = page.nextCursor;
				if (typeof cursor !== 'string' || cursor === '' || used.has(cursor)) throw new Error(INVALID_CURSOR_SEQUENCE);
				used.add(cursor);
				const next = await requestPage(horseId, category, cursor, null);
				assertAccountGeneration(g);
				page = pageOf(next.data);
				items.push(...page.items);
			}

			const byId = new Map<string, DiaryEntry>();
			for (const item of items) {
				if (isRecord(item) && typeof item.diaryId === 'string' && item.diaryId)
					byId.set(item.diaryId, normaliseDiaryEntry(item));
			}
			if (!category) await overlayPending(horseId, byId);
			assertAccountGeneration(g);
			try {
				const records = Object.fromEntries(byId);
				if (category) await offlineDb.upsertMany(Collections.DIARIES, records);
				else await offlineDb.replaceByHorseId(Collections.DIARIES, horseId, records);
				if (first.etag) await offlineDb.setCollectionEtag(name, first.etag);
			} catch (error) {
				console.warn('Failed to save diaries to offline DB:', error);
			}
			assertAccountGeneration(g);
			return { entries: [...byId.values()], refreshFailed: false };
		} catch (error) {
			if (isAccessError(error)) throw error;
			console.warn('Failed to fetch diaries from API, falling back to offline DB:', error);
			assertAccountGeneration(g);
			return { entries: await getOfflineDiaries(horseId, category), refreshFailed: true };
		}
	}
	assertAccountGeneration(g);
	return { entries: await getOfflineDiaries(horseId, category), refreshFailed: false };
}

/**
 * The horse's entries (of one category when given) and whether the back end
 * gave them; callers asking together share one refresh.
 */
export function loadDiaries(horseId: string, category?: string | null): Promise<DiaryListResult> {
	const key = `${currentAccountGeneration()}:${horseId}:${category || '*'}`;
	const running = inFlight.get(key);
	if (running) return running;
	const refresh = refreshDiaries(horseId, category).finally(() => inFlight.delete(key));
	inFlight.set(key, refresh);
	return refresh;
}

/** The horse's entries: the offline copy when the back end could not give them. */
export async function getDiaries(horseId: string, category?: string | null): Promise<DiaryEntry[]> {
	return (await loadDiaries(horseId, category)).entries;
}

export async function createDiaryEntry(horseId: string, values: DiaryEntryValues): Promise<DiaryEntry> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const body = buildDiaryBody(horseId, values);
	if (connectivity.isOnline) {
		await spaceRequest();
		const created = await apiRequestData<OfflineRecord>(horsePath(horseId), { method: 'POST', body });
		assertAccountGeneration(g);
		await dropCalendarCache();
		const entry = normaliseDiaryEntry(created);
		if (entry.diaryId) await storeQuietly(entry);
		return entry;
	}
	const tempId = syncQueue.generateTempId();
	const now = new Date().toISOString();
	const entry: DiaryEntry = { ...body, diaryId: tempId, id: tempId, createdAt: now, updatedAt: now };
	await offlineDb.upsert(Collections.DIARIES, tempId, entry);
	assertAccountGeneration(g);
	try {
		await syncQueue.enqueue({
			entityType: 'diary',
			entityId: tempId,
			tempId,
			operation: 'create',
			endpoint: horsePath(horseId),
			method: 'POST',
			body
		});
	} catch (error) {
		// Not queued: the entry would never reach the back end, so it is not kept either.
		await restoreEntry(tempId, null);
		throw error;
	}
	return entry;
}

export async function updateDiaryEntry(
	horseId: string,
	diaryId: string,
	values: DiaryEntryValues
): Promise<DiaryEntry> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const body = buildDiaryBody(horseId, values);
	const previous = await offlineDb.getById(Collections.DIARIES, diaryId);
	assertAccountGeneration(g);
	const now = new Date().toISOString();
	const local = normaliseDiaryEntry({
		...(previous ?? { diaryId, horseId, createdAt: now }),
		...body,
		diaryId,
		updatedAt: now
	});
	await offlineDb.upsert(Collections.DIARIES, diaryId, local);
	const sent = { ...body, fieldsVersion: 2 };
	// An entry whose create is still queued is changed through the queue, which
	// sends the edit after the create under the server's id.
	if (connectivity.isOnline && !isTempId(diaryId)) {
		try {
			await spaceRequest();
			const updated = await apiRequestData<OfflineRecord>(entryPath(horseId, diaryId), { method: 'PUT', body: sent });
			assertAccountGeneration(g);
			await dropCalendarCache();
			const entry = normaliseDiaryEntry(isRecord(updated) && updated.diaryId ? updated : local);
			await storeQuietly(entry);
			return entry;
		} catch (error) {
			if (error instanceof AccountChangedError) throw error;
			if (isPermanentClientError(error)) {
				// Refused for good: the offline copy must not keep what the back end never took.
				await restoreEntry(diaryId, previous);
				throw error;
			}
			console.warn('Failed to update diary on server, queued for sync:', error);
		}
	}
	try {
		await syncQueue.enqueue({
			entityType: 'diary',
			entityId: diaryId,
			operation: 'update',
			endpoint: entryPath(horseId, diaryId),
			method: 'PUT',
			body: sent
		});
	} catch (error) {
		await restoreEntry(diaryId, previous);
		throw error;
	}
	return local;
}

export async function deleteDiaryEntry(horseId: string, diaryId: string): Promise<unknown> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const previous = await offlineDb.getById(Collections.DIARIES, diaryId);
	await offlineDb.remove(Collections.DIARIES, diaryId);
	assertAccountGeneration(g);
	const change = {
		entityType: 'diary' as const,
		entityId: diaryId,
		operation: 'delete' as const,
		endpoint: entryPath(horseId, diaryId),
		method: 'DELETE'
	};
	if (!isTempId(diaryId) && connectivity.isOnline) {
		try {
			const answer = await apiRequestData(entryPath(horseId, diaryId), { method: 'DELETE' });
			assertAccountGeneration(g);
			await dropCalendarCache();
			return answer;
		} catch (error) {
			if (error instanceof AccountChangedError) throw error;
			const status = syncErrorStatus(error);
			// Only the status says the entry is gone; a message that merely holds "404" does not.
			if (status === 404) return { message: DIARY_DELETED_MESSAGE };
			if (status === 403 || isPermanentClientError(error)) {
				// Refused for good: the entry is still there, so it comes back.
				await restoreEntry(diaryId, previous);
				if (status === 403) throw new Error(DIARY_DELETE_FORBIDDEN_MESSAGE);
				throw error;
			}
			console.warn('Failed to delete diary on server, queued for sync:', error);
		}
	}
	// A temporary id: the queue withdraws the entry's queued create and edits and sends nothing.
	await syncQueue.enqueue(change);
	return { message: DIARY_DELETE_PENDING_MESSAGE };
}

export const diaryService = {
	getDiaries,
	loadDiaries,
	getOfflineDiaries,
	createDiaryEntry,
	updateDiaryEntry,
	deleteDiaryEntry
};
