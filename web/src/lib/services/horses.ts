// The page's entry to horse records: lists, reads, creates, edits and deletes
// horses with an offline copy and queued changes, reads a horse's analyses, and
// manages shares and ownership transfers. Also the access model of shared horses.
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { connectivity, isAccessError } from '$lib/connectivity/connectivity.svelte';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import { generateTempId, isPermanentClientError, isTempId, syncQueue } from '$lib/offline/sync-queue';
import { invalidateResources, revalidateResources } from '$lib/offline/invalidation';
import { noteHorseImagePaths } from './image-store';
import { isHorseList, requireShape } from '$lib/api/guards';
import {
	AccountChangedError,
	apiRequest,
	apiRequestData,
	assertAccountGeneration,
	currentAccountGeneration
} from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

export type AccessLevel = 'edit' | 'view' | 'none';
export const HORSE_ACCESS_AREAS = ['info', 'analyses', 'diary', 'finance', 'files'] as const;
export type HorseAccessArea = (typeof HORSE_ACCESS_AREAS)[number];
export type HorseAccess = Record<HorseAccessArea, AccessLevel>;

export const OWNER_ACCESS: HorseAccess = Object.freeze({
	info: 'edit',
	analyses: 'edit',
	diary: 'edit',
	finance: 'edit',
	files: 'edit'
});
export const DEFAULT_SHARE_ACCESS: HorseAccess = Object.freeze({
	info: 'view',
	analyses: 'view',
	diary: 'view',
	finance: 'none',
	files: 'none'
});

export interface Horse extends OfflineRecord {
	horseId: string;
	name?: string;
	gender?: string;
	dateOfBirth?: string;
	breed?: string;
	color?: string;
	ownerId?: string;
	isShared?: boolean;
	access?: HorseAccess;
	permission?: string;
	imagePath?: string;
	createdAt?: string;
}

export interface HorseShare {
	shareId: string;
	sharedWithUserId?: string;
	sharedWithUsername?: string;
	sharedWithFirstName?: string;
	sharedWithLastName?: string;
	access?: HorseAccess;
	permission?: string;
}

export interface HorseTransfer {
	toEmail?: string;
	toUserId?: string;
	expiresAt?: string;
}

export interface IncomingTransfer {
	transferId: string;
	horseId: string;
	horseName?: string;
	fromUsername?: string;
	expiresAt?: string;
}

export const PENDING_DELETE_MESSAGE = 'Horse deleted (pending sync)';

export function accessFromPermission(permission: unknown): HorseAccess {
	return permission === 'analyze'
		? { info: 'view', analyses: 'edit', diary: 'view', finance: 'view', files: 'none' }
		: { info: 'view', analyses: 'view', diary: 'view', finance: 'view', files: 'none' };
}

export function effectiveHorseAccess(horse: Horse | null | undefined): HorseAccess {
	if (!horse || horse.isShared !== true) return OWNER_ACCESS;
	return horse.access ?? accessFromPermission(horse.permission);
}

export const canViewArea = (access: HorseAccess, area: HorseAccessArea): boolean => access[area] !== 'none';
export const canEditArea = (access: HorseAccess, area: HorseAccessArea): boolean => access[area] === 'edit';
export const permissionFromAccess = (access: HorseAccess): 'analyze' | 'view' =>
	access.analyses === 'edit' ? 'analyze' : 'view';

export function isHorseOwner(horse: Horse | null | undefined, userId: string | null | undefined): boolean {
	return !!userId && typeof horse?.ownerId === 'string' && horse.ownerId.toLowerCase() === userId.toLowerCase();
}

function statusOf(error: unknown): unknown {
	return (error as { status?: unknown } | null)?.status;
}

async function saveQuietly(horse: Horse): Promise<void> {
	try {
		await offlineDb.upsert(Collections.HORSES, horse.horseId, horse);
	} catch (error) {
		console.warn('Failed to save horse to offline DB:', error);
	}
}

/**
 * The horses list. Online, the back end's list (with the unsent local changes
 * laid over it) replaces the offline copy; a failed request or a reply without
 * the list's shape leaves the copy as it was and rejects, so the screen can say
 * the list could not be refreshed. Offline, the copy.
 */
export async function getHorses(useCache = true): Promise<Horse[]> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	if (!connectivity.isOnline) {
		const local = (await offlineDb.getAll(Collections.HORSES)) as Horse[];
		assertAccountGeneration(g);
		return local;
	}
	let list: Horse[];
	let etag: string | null = null;
	try {
		if (useCache) {
			list = await advancedCache.withCache(CacheKeys.HORSES, async () =>
				requireShape(await apiRequestData<unknown>('/horses'), isHorseList<Horse>, 'GET /horses')
			);
			assertAccountGeneration(g);
		} else {
			const stored = await offlineDb.getCollectionEtag(Collections.HORSES);
			const response = await apiRequest<unknown>('/horses', {
				headers: stored ? { 'If-None-Match': stored } : {}
			});
			assertAccountGeneration(g);
			if (response.notModified) {
				await offlineDb.setLastSyncedAt(Collections.HORSES, Date.now());
				const local = (await offlineDb.getAll(Collections.HORSES)) as Horse[];
				assertAccountGeneration(g);
				noteHorseImagePaths(local);
				return local;
			}
			list = requireShape(response.data, isHorseList<Horse>, 'GET /horses');
			etag = response.etag;
		}
	} catch (error) {
		if (!isAccessError(error)) console.warn('Failed to fetch horses from API; the offline copy stays:', error);
		throw error;
	}
	noteHorseImagePaths(list);
	const byId = new Map<string, Horse>(list.map((h) => [h.horseId, h]));
	for (const item of await syncQueue.getQueue()) {
		if (item.entityType !== 'horse') continue;
		if (item.operation === 'delete') {
			byId.delete(item.entityId);
			continue;
		}
		const local = (await offlineDb.getById(Collections.HORSES, item.entityId)) as Horse | null;
		if (local) byId.set(item.entityId, local);
	}
	assertAccountGeneration(g);
	try {
		await offlineDb.replaceAll(Collections.HORSES, Object.fromEntries(byId));
		if (etag) await offlineDb.setCollectionEtag(Collections.HORSES, etag);
	} catch (error) {
		console.warn('Failed to save horses to offline DB:', error);
	}
	assertAccountGeneration(g);
	return [...byId.values()];
}

export async function getHorse(horseId: string, useCache = true): Promise<Horse> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	if (connectivity.isOnline) {
		try {
			const load = () => apiRequestData<Horse>(apiPath`/horses/${horseId}`);
			const horse = useCache ? await advancedCache.withCache(CacheKeys.HORSE_DETAIL(horseId), load) : await load();
			assertAccountGeneration(g);
			await saveQuietly(horse);
			assertAccountGeneration(g);
			return horse;
		} catch (error) {
			const status = statusOf(error);
			if (status === 403 || status === 404) {
				await advancedCache.delete(CacheKeys.HORSE_DETAIL(horseId)).catch(() => {});
				await offlineDb.remove(Collections.HORSES, horseId).catch(() => {});
				throw error;
			}
			if (isAccessError(error)) throw error;
			console.warn(`Failed to fetch horse ${horseId} from API, falling back to offline DB:`, error);
		}
	}
	const local = (await offlineDb.getById(Collections.HORSES, horseId)) as Horse | null;
	assertAccountGeneration(g);
	if (!local) throw new Error('Horse not found in offline database');
	return local;
}

export async function createHorse(body: Record<string, unknown>): Promise<{ horse: Horse }> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	if (connectivity.isOnline) {
		const horse = await apiRequestData<Horse>('/horses', { method: 'POST', body });
		assertAccountGeneration(g);
		await advancedCache.delete(CacheKeys.HORSES);
		await saveQuietly(horse);
		invalidateResources('horses');
		return { horse };
	}
	const tempId = generateTempId();
	const horse: Horse = {
		horseId: tempId,
		name: 'New Horse',
		gender: 'unknown',
		isActive: true,
		createdAt: new Date().toISOString(),
		...body
	};
	await offlineDb.upsert(Collections.HORSES, horse.horseId, horse);
	assertAccountGeneration(g);
	try {
		await syncQueue.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: horse.horseId,
			tempId: horse.horseId,
			endpoint: '/horses',
			method: 'POST',
			body
		});
	} catch (error) {
		// Not queued: the horse would never reach the back end, so it is not kept either.
		await restoreHorse(horse.horseId, null);
		throw error;
	}
	invalidateResources('horses');
	return { horse };
}

export async function updateHorse(horseId: string, changes: Record<string, unknown>): Promise<Horse> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const previous = (await offlineDb.getById(Collections.HORSES, horseId)) as Horse | null;
	assertAccountGeneration(g);
	const merged: Horse = { ...(previous ?? {}), ...changes, horseId };
	await offlineDb.upsert(Collections.HORSES, horseId, merged);
	if (connectivity.isOnline && !isTempId(horseId)) {
		try {
			const horse = await apiRequestData<Horse>(apiPath`/horses/${horseId}`, { method: 'PUT', body: changes });
			assertAccountGeneration(g);
			await advancedCache.delete(CacheKeys.HORSES);
			await advancedCache.delete(CacheKeys.HORSE_DETAIL(horseId));
			await saveQuietly(horse);
			invalidateResources('horses');
			return horse;
		} catch (error) {
			if (error instanceof AccountChangedError) throw error;
			if (isPermanentClientError(error)) {
				// Refused for good: the local copy must not keep values the back end never took.
				await restoreHorse(horseId, previous);
				throw error;
			}
			console.warn('Failed to update horse on server, queued for sync:', error);
		}
	}
	try {
		await syncQueue.enqueue({
			operation: 'update',
			entityType: 'horse',
			entityId: horseId,
			endpoint: apiPath`/horses/${horseId}`,
			method: 'PUT',
			body: changes
		});
	} catch (error) {
		await restoreHorse(horseId, previous);
		throw error;
	}
	invalidateResources('horses');
	return merged;
}

async function restoreHorse(horseId: string, previous: Horse | null): Promise<void> {
	try {
		if (previous) await offlineDb.upsert(Collections.HORSES, horseId, previous);
		else await offlineDb.remove(Collections.HORSES, horseId);
	} catch (error) {
		console.warn('Failed to restore the offline copy of a horse:', error);
	}
	invalidateResources('horses');
}

async function restoreRows(collection: string, rows: OfflineRecord[], idKey: string): Promise<void> {
	const byId: Record<string, OfflineRecord> = {};
	for (const row of rows) {
		const id = row[idKey] ?? row.id;
		if (typeof id === 'string') byId[id] = row;
	}
	await offlineDb.upsertMany(collection, byId).catch((error) => console.warn('Failed to restore offline rows:', error));
}

export async function deleteHorse(horseId: string): Promise<unknown> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const previous = (await offlineDb.getById(Collections.HORSES, horseId)) as Horse | null;
	const analyses = await offlineDb.getByField(Collections.ANALYSES, 'horseId', horseId);
	const diaries = await offlineDb.getByField(Collections.DIARIES, 'horseId', horseId);
	await Promise.all([
		offlineDb.remove(Collections.HORSES, horseId),
		offlineDb.removeByHorseId(Collections.ANALYSES, horseId),
		offlineDb.removeByHorseId(Collections.DIARIES, horseId)
	]);
	assertAccountGeneration(g);
	const queued = async () => {
		await syncQueue.enqueue({
			operation: 'delete',
			entityType: 'horse',
			entityId: horseId,
			endpoint: apiPath`/horses/${horseId}`,
			method: 'DELETE'
		});
		invalidateResources('horses', 'analyses');
		return { message: PENDING_DELETE_MESSAGE };
	};
	if (isTempId(horseId)) return queued();
	if (connectivity.isOnline) {
		try {
			const answer = await apiRequestData(apiPath`/horses/${horseId}`, { method: 'DELETE' });
			assertAccountGeneration(g);
			for (const key of [
				CacheKeys.HORSES,
				CacheKeys.HORSE_DETAIL(horseId),
				CacheKeys.HORSE_ANALYSES(horseId),
				CacheKeys.HORSE_DIARIES(horseId)
			]) {
				await advancedCache.delete(key);
			}
			invalidateResources('horses', 'analyses');
			return answer;
		} catch (error) {
			if (error instanceof AccountChangedError) throw error;
			if (isPermanentClientError(error)) {
				// Refused for good: the horse is still there, so it comes back.
				await restoreHorse(horseId, previous);
				await restoreRows(Collections.ANALYSES, analyses, 'analysisId');
				await restoreRows(Collections.DIARIES, diaries, 'diaryId');
				invalidateResources('analyses');
				throw error;
			}
			console.warn('Failed to delete horse on server, queued for sync:', error);
		}
	}
	return queued();
}

export async function getHorseAnalyses(horseId: string, useCache = true): Promise<unknown[]> {
	const load = () => apiRequestData<unknown[]>(apiPath`/horses/${horseId}/analyses`);
	return useCache ? advancedCache.withCache(CacheKeys.HORSE_ANALYSES(horseId), load) : load();
}

export async function getHorseShares(horseId: string, useCache = true): Promise<HorseShare[]> {
	const load = () => apiRequestData<HorseShare[]>(apiPath`/horses/${horseId}/shares`);
	return useCache ? advancedCache.withCache(CacheKeys.HORSE_SHARES(horseId), load) : load();
}

export async function addHorseShare(
	horseId: string,
	emailOrUsername: string,
	access: HorseAccess
): Promise<HorseShare[]> {
	const answer = await apiRequestData<HorseShare[]>(apiPath`/horses/${horseId}/shares`, {
		method: 'POST',
		body: { emailOrUsername, access, permission: permissionFromAccess(access) }
	});
	await advancedCache.delete(CacheKeys.HORSE_SHARES(horseId));
	return answer;
}

export async function updateHorseShare(horseId: string, shareId: string, access: HorseAccess): Promise<HorseShare[]> {
	const answer = await apiRequestData<HorseShare[]>(apiPath`/horses/${horseId}/shares/${shareId}`, {
		method: 'PATCH',
		body: { access, permission: permissionFromAccess(access) }
	});
	await advancedCache.delete(CacheKeys.HORSE_SHARES(horseId));
	await advancedCache.delete(CacheKeys.HORSES);
	revalidateResources('horses');
	return answer;
}

export async function removeHorseShare(horseId: string, shareId: string): Promise<void> {
	await apiRequestData(apiPath`/horses/${horseId}/shares/${shareId}`, { method: 'DELETE' });
	await advancedCache.delete(CacheKeys.HORSE_SHARES(horseId));
	await advancedCache.delete(CacheKeys.HORSES);
	revalidateResources('horses');
}

async function afterTransferChange(horseId?: string): Promise<void> {
	await advancedCache.delete(CacheKeys.HORSES);
	if (horseId) await advancedCache.delete(CacheKeys.HORSE_DETAIL(horseId));
	revalidateResources('horses');
}

export async function startHorseTransfer(horseId: string, emailOrUsername: string): Promise<HorseTransfer> {
	const answer = await apiRequestData<HorseTransfer>(apiPath`/horses/${horseId}/transfer`, {
		method: 'POST',
		body: { emailOrUsername }
	});
	await afterTransferChange(horseId);
	return answer;
}

export async function getHorseTransfer(horseId: string): Promise<HorseTransfer | null> {
	try {
		return await apiRequestData<HorseTransfer>(apiPath`/horses/${horseId}/transfer`);
	} catch {
		return null;
	}
}

export async function cancelHorseTransfer(horseId: string): Promise<void> {
	await apiRequestData(apiPath`/horses/${horseId}/transfer`, { method: 'DELETE' });
	await afterTransferChange(horseId);
}

export async function acceptHorseTransfer(horseId: string, keepPreviousOwnerAccess = false): Promise<void> {
	await apiRequestData(apiPath`/horses/${horseId}/transfer/accept`, {
		method: 'POST',
		body: { keepPreviousOwnerAccess }
	});
	await afterTransferChange(horseId);
}

export async function acceptTransferByToken(token: string, keepPreviousOwnerAccess = false): Promise<unknown> {
	const answer = await apiRequestData('/transfer/accept-by-token', {
		method: 'POST',
		body: { token, keepPreviousOwnerAccess }
	});
	await afterTransferChange();
	return answer;
}

export async function getIncomingTransfers(): Promise<IncomingTransfer[]> {
	try {
		const list = await apiRequestData<IncomingTransfer[]>('/transfer/incoming');
		return Array.isArray(list) ? list : [];
	} catch {
		return [];
	}
}

export const horsesService = {
	getHorses,
	getHorse,
	createHorse,
	updateHorse,
	deleteHorse,
	getHorseAnalyses,
	getHorseShares,
	addHorseShare,
	updateHorseShare,
	removeHorseShare,
	startHorseTransfer,
	getHorseTransfer,
	cancelHorseTransfer,
	acceptHorseTransfer,
	acceptTransferByToken,
	getIncomingTransfers
};
