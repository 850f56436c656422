// Photos of horses and users kept as local files: downloaded once through the
// back end's signed address, shown through the asset protocol, with marks for
// photos known not to exist, at most four downloads at a time, and uploads and
// deletions. `userImageStore` lets every avatar follow a new profile photo.
import { convertFileSrc } from '$lib/host';
import { exists, mkdir, readDir, remove, stat, writeFile } from '$lib/host/fs';
import { fetch } from '$lib/host/http';
import { appDataDir, join } from '$lib/host/path';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { CACHE_TRIM_RATIO, cacheBudgets } from '$lib/cache/cache-budgets';
import {
	API_BASE_URL,
	apiRequestData,
	assertAccountGeneration,
	currentAccountGeneration,
	backendFetch,
	getAppHeaders
} from '$lib/api/session-link';
import { errorText } from '$lib/utils/error-text';
import { backoffDelay } from '$lib/utils/backoff';
import { apiPath } from '$lib/api/api-path';

export const MISSING_IMAGES_KEY = 'velmora-missing-images';
export const MISSING_MARK_MS = 6 * 60 * 60 * 1000;
export const MAX_PARALLEL_DOWNLOADS = 4;
const HORSE_FOLDER = 'horse-images';
const PROFILE_FOLDER = 'profile-images';

/**
 * An identifier as one file-name component: every character but ASCII letters,
 * digits, "_" and "-" becomes "_", so no identifier can reach outside its folder.
 * Empty identifiers give null: there is no file for them.
 */
export function safeFileId(id: unknown): string | null {
	if (typeof id !== 'string' || id === '') return null;
	return id.replace(/[^A-Za-z0-9_-]/g, '_');
}

// ---- missing marks -----------------------------------------------------------

const marks = new Map<string, number>();

function loadMarks(): void {
	try {
		const raw = globalThis.localStorage?.getItem(MISSING_IMAGES_KEY);
		const parsed: unknown = raw ? JSON.parse(raw) : {};
		const now = Date.now();
		if (parsed && typeof parsed === 'object') {
			for (const [key, until] of Object.entries(parsed as Record<string, unknown>)) {
				if (typeof until === 'number' && until > now) marks.set(key, until);
			}
		}
	} catch {
		marks.clear();
	}
}

function saveMarks(): void {
	try {
		globalThis.localStorage?.setItem(MISSING_IMAGES_KEY, JSON.stringify(Object.fromEntries(marks)));
	} catch {
		// storage failures are harmless
	}
}

// Uploads per photo: a download asked for before the latest upload answers for
// the old photo, so its 404 marks nothing and a new download does not join it;
// one asked for while the upload goes out may have marked it, so the upload's
// end drops the mark again.
const uploads = new Map<string, number>();

function isMarkedMissing(key: string): boolean {
	const until = marks.get(key);
	if (until === undefined) return false;
	if (until <= Date.now()) {
		marks.delete(key);
		return false;
	}
	return true;
}

function markMissing(key: string): void {
	marks.set(key, Date.now() + MISSING_MARK_MS);
	saveMarks();
}

function unmark(key: string): void {
	if (marks.delete(key)) saveMarks();
}

loadMarks();

// ---- download limiter --------------------------------------------------------

let running = 0;
const waiting: (() => void)[] = [];

async function limited<T>(generation: number, work: () => Promise<T>): Promise<T> {
	if (running >= MAX_PARALLEL_DOWNLOADS) await new Promise<void>((resolve) => waiting.push(resolve));
	else running += 1;
	try {
		assertAccountGeneration(generation);
		return await work();
	} finally {
		const next = waiting.shift();
		if (next) next();
		else running -= 1;
	}
}

const pending = new Map<string, Promise<string>>();

// ---- files ---------------------------------------------------------------------

async function folderPath(folder: string): Promise<string> {
	return join(await appDataDir(), folder);
}

export async function versionedAssetUrl(path: string): Promise<string> {
	let version = Date.now();
	try {
		const info = await stat(path);
		if (info.mtime) version = info.mtime;
	} catch {
		console.warn('Failed to get file stats for cache busting');
	}
	return `${convertFileSrc(path)}?v=${version}`;
}

interface PhotoKind {
	folder: string;
	prefix: 'horse' | 'user';
	apiPath: (id: string) => string;
	missing: () => never | string;
	failure: (status: number) => string;
	profile: boolean;
}

const HORSE: PhotoKind = {
	folder: HORSE_FOLDER,
	prefix: 'horse',
	apiPath: (id) => apiPath`/horses/${id}/image`,
	missing: () => '',
	failure: (status) => `Failed to download horse image: ${status}`,
	profile: false
};

const PROFILE: PhotoKind = {
	folder: PROFILE_FOLDER,
	prefix: 'user',
	apiPath: (id) => apiPath`/users/${id}/profile-image`,
	missing: () => {
		throw new Error('Profile image not found (404)');
	},
	failure: (status) => `Failed to download profile image: ${status}`,
	profile: true
};

async function photoPath(kind: PhotoKind, safeId: string): Promise<string> {
	return join(await folderPath(kind.folder), `${kind.prefix}-${safeId}.jpg`);
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function fetchFromApi(kind: PhotoKind, id: string, safeId: string, attempt = 0): Promise<string> {
	const markKey = `${kind.prefix}-${id}`;
	const upload = uploads.get(markKey) ?? 0;
	try {
		const response = await backendFetch(`${API_BASE_URL}${kind.apiPath(id)}`, {
			headers: { ...(await getAppHeaders()), Accept: 'application/json' }
		});
		if (response.status === 404) {
			void response.body?.cancel().catch(() => {});
			if ((uploads.get(markKey) ?? 0) === upload) markMissing(markKey);
			return kind.missing();
		}
		if (response.status === 500 && attempt < 1) {
			void response.body?.cancel().catch(() => {});
			await delay(backoffDelay(attempt, 1000, 3000));
			return fetchFromApi(kind, id, safeId, attempt + 1);
		}
		if (response.status < 200 || response.status > 299) throw new Error(kind.failure(response.status));
		const { downloadUrl } = (await response.json()) as { downloadUrl?: string };
		if (!downloadUrl) throw new Error('No download URL in API response');
		let bytes: Uint8Array;
		try {
			const file = await fetch(downloadUrl);
			if (file.status < 200 || file.status > 299) {
				void file.body?.cancel().catch(() => {});
				return downloadUrl;
			}
			bytes = new Uint8Array(await file.arrayBuffer());
		} catch {
			return downloadUrl;
		}
		try {
			const folder = await folderPath(kind.folder);
			await mkdir(folder, { recursive: true });
			const path = await photoPath(kind, safeId);
			await writeFile(path, bytes);
			void cleanupImageCaches();
			return await versionedAssetUrl(path);
		} catch (error) {
			if (kind.profile) throw error;
			console.error('[Images] File system error:', error);
			return downloadUrl;
		}
	} catch (error) {
		const message = errorText(error);
		if (message.includes('404') || message.includes('Authentication')) throw error;
		if (attempt < 1) {
			await delay(backoffDelay(attempt, 1000, 3000));
			return fetchFromApi(kind, id, safeId, attempt + 1);
		}
		throw error;
	}
}

async function downloadPhoto(kind: PhotoKind, id: string): Promise<string> {
	const safeId = safeFileId(id);
	if (!safeId) return kind.missing();
	const generation = currentAccountGeneration();
	const key = `${generation}:${kind.prefix}-${id}:${uploads.get(`${kind.prefix}-${id}`) ?? 0}`;
	const running = pending.get(key);
	if (running) return running;
	if (isMarkedMissing(`${kind.prefix}-${id}`)) return kind.missing();
	try {
		const path = await photoPath(kind, safeId);
		if (await exists(path)) {
			console.info(`[Images] Local cache hit for ${id}`);
			return versionedAssetUrl(path);
		}
	} catch (error) {
		console.warn('[Images] Could not check the local photo:', error);
	}
	const again = pending.get(key);
	if (again) return again;
	const download = limited(generation, () => fetchFromApi(kind, id, safeId)).finally(() => pending.delete(key));
	pending.set(key, download);
	return download;
}

export const downloadHorseImage = (horseId: string): Promise<string> => downloadPhoto(HORSE, horseId);
export const downloadUserProfileImage = (userId: string): Promise<string> => downloadPhoto(PROFILE, userId);

async function forgetLocal(kind: PhotoKind, id: string, cacheKey: string): Promise<void> {
	await advancedCache.delete(cacheKey).catch(() => {});
	const safeId = safeFileId(id);
	if (!safeId) return;
	try {
		const path = await photoPath(kind, safeId);
		if (await exists(path)) {
			await remove(path);
			console.info(`[Images] Deleted local image for ${id}`);
		}
	} catch (error) {
		console.warn('[Images] Could not delete the local photo:', error);
	}
}

async function uploadPhoto(kind: PhotoKind, id: string, file: Blob, cacheKey: string): Promise<unknown> {
	const form = new FormData();
	form.append('file', file);
	const markKey = `${kind.prefix}-${id}`;
	const bump = () => uploads.set(markKey, (uploads.get(markKey) ?? 0) + 1);
	bump();
	await forgetLocal(kind, id, cacheKey);
	unmark(markKey);
	try {
		return await apiRequestData(kind.apiPath(id), { method: 'POST', body: form });
	} finally {
		// Also past the upload's answer: a download asked for while it went out may have seen the old state.
		bump();
		unmark(markKey);
	}
}

async function deletePhoto(kind: PhotoKind, id: string, cacheKey: string): Promise<unknown> {
	await forgetLocal(kind, id, cacheKey);
	const answer = await apiRequestData(kind.apiPath(id), { method: 'DELETE' });
	markMissing(`${kind.prefix}-${id}`);
	return answer;
}

export const uploadHorseImage = (horseId: string, file: Blob) =>
	uploadPhoto(HORSE, horseId, file, CacheKeys.HORSE_IMAGE(horseId));
export const uploadUserProfileImage = (userId: string, file: Blob) =>
	uploadPhoto(PROFILE, userId, file, CacheKeys.USER_PROFILE_IMAGE(userId));
export const deleteHorseImage = (horseId: string) => deletePhoto(HORSE, horseId, CacheKeys.HORSE_IMAGE(horseId));
export const deleteUserProfileImage = (userId: string) =>
	deletePhoto(PROFILE, userId, CacheKeys.USER_PROFILE_IMAGE(userId));

export function noteHorseImagePaths(horses: { horseId?: string; imagePath?: string | null }[]): void {
	let changed = false;
	for (const horse of horses) {
		if (!horse?.horseId) continue;
		const key = `horse-${horse.horseId}`;
		if (horse.imagePath) {
			changed = marks.delete(key) || changed;
		} else if (!isMarkedMissing(key)) {
			marks.set(key, Date.now() + MISSING_MARK_MS);
			changed = true;
		}
	}
	if (changed) saveMarks();
}

interface PhotoFile {
	path: string;
	size: number;
	time: number;
}

async function listPhotos(): Promise<PhotoFile[]> {
	const out: PhotoFile[] = [];
	for (const folder of [HORSE_FOLDER, PROFILE_FOLDER]) {
		const dir = await folderPath(folder);
		if (!(await exists(dir))) continue;
		for (const entry of await readDir(dir)) {
			if (!entry.isFile) continue;
			const path = await join(dir, entry.name);
			try {
				const info = await stat(path);
				out.push({ path, size: info.size, time: info.mtime || info.birthtime || 0 });
			} catch (error) {
				console.warn(`Failed to inspect cached image ${entry.name}:`, error);
			}
		}
	}
	return out;
}

let cleanupRun: Promise<void> | null = null;

export function cleanupImageCaches(): Promise<void> {
	if (cleanupRun) return cleanupRun;
	cleanupRun = (async () => {
		try {
			const files = await listPhotos();
			let total = files.reduce((sum, f) => sum + f.size, 0);
			const budget = cacheBudgets.disk.images;
			if (total <= budget) return;
			for (const file of files.sort((a, b) => a.time - b.time)) {
				if (total <= budget * CACHE_TRIM_RATIO) break;
				try {
					await remove(file.path);
					total -= file.size;
				} catch (error) {
					console.warn(`Failed to remove old cached image ${file.path}:`, error);
				}
			}
		} catch (error) {
			console.error('Failed to reconcile image caches:', error);
		}
	})().finally(() => {
		cleanupRun = null;
	});
	return cleanupRun;
}

export async function clearAllImageCaches(): Promise<void> {
	for (const file of await listPhotos().catch(() => [])) await remove(file.path).catch(() => {});
	console.info('Image caches cleared');
}

export async function getImageCacheStats(): Promise<{ totalFiles: number; totalSize: number }> {
	const files = await listPhotos().catch(() => []);
	return { totalFiles: files.length, totalSize: files.reduce((sum, f) => sum + f.size, 0) };
}

export const imageStore = {
	downloadHorseImage,
	downloadUserProfileImage,
	uploadHorseImage,
	uploadUserProfileImage,
	deleteHorseImage,
	deleteUserProfileImage,
	noteHorseImagePaths,
	cleanupImageCaches,
	clearAllImageCaches,
	getImageCacheStats
};

export { userImageStore } from './user-image-store.svelte';
