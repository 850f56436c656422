// Large files the back end hands out through download URLs (analysis videos,
// result documents, pose overlays, angle images): downloaded once into a folder
// of their own, listed in an index file, shown from disk through the asset
// protocol, expired after a time to live and trimmed to a size budget.
//
// Entries belong to the signed-in account: keys are scoped by its user id, so
// another account on the same machine never gets a file without a request.
// Bodies stream from the HTTP plugin straight into the file; a download never
// sits whole in page memory.
import { convertFileSrc } from '$lib/host';
import { create, exists, mkdir, readDir, readTextFile, remove, rename, writeTextFile } from '$lib/host/fs';
import { fetch } from '$lib/host/http';
import { appDataDir, join } from '$lib/host/path';
import { API_BASE_URL, BLOB_ORIGIN, backendFetch, getCurrentUserId, getValidAuthToken } from '$lib/api/session-link';
import { CACHE_TRIM_RATIO, cacheBudgets } from './cache-budgets';
import { fixedDigits } from '$lib/utils/locale-format';

export const INDEX_FILE = '_cache_index.json';
export const DEFAULT_FILE_TTL_MS = 86400000;
const KNOWN_EXTENSIONS = ['mp4', 'avi', 'mov', 'mkv', 'jpg', 'jpeg', 'png', 'gif', 'webp', 'json', 'txt'];
const MB = 1024 * 1024;

export interface CachedFileEntry {
	localPath: string;
	assetUrl: string;
	/** The download address without its query (a signed URL's signature is never kept). */
	sasUrl: string;
	cachedAt: number;
	expiresAt: number;
	fileType: string;
	size: number;
}

export interface FileCacheStats {
	totalSize: number;
	totalFiles: number;
	oldestFile?: number;
	newestFile?: number;
}

export interface DownloadProgress {
	loaded: number;
	/** The announced length, or null when the server gave none. */
	total: number | null;
}

/** The URL without query or fragment, for logs and the index. */
export function withoutQuery(url: string): string {
	const cut = url.search(/[?#]/);
	return cut >= 0 ? url.slice(0, cut) : url;
}

export function fileNameFor(key: string, extension: string): string {
	return `${key.replace(/[^A-Za-z0-9_-]/g, '_')}.${extension}`;
}

export function extensionFor(url: string, given?: string): string {
	if (given) return given;
	const path = withoutQuery(url);
	const last = path.slice(path.lastIndexOf('/') + 1);
	const dot = last.lastIndexOf('.');
	const ext = dot >= 0 ? last.slice(dot + 1).toLowerCase() : '';
	return KNOWN_EXTENSIONS.includes(ext) ? ext : 'bin';
}

function originOf(url: string): string | null {
	try {
		return new URL(url).origin;
	} catch {
		return null;
	}
}

/** A signed address: fetched without credentials. */
export function isPreSigned(url: string): boolean {
	if (url.includes('sig=')) return true;
	try {
		const u = new URL(url);
		return u.origin === BLOB_ORIGIN || u.hostname.endsWith('.blob.core.windows.net');
	} catch {
		return false;
	}
}

/** Only the back end's own origin ever receives the bearer token. */
export function mayCarryToken(url: string): boolean {
	return !isPreSigned(url) && originOf(url) === originOf(API_BASE_URL);
}

function statsOf(entries: CachedFileEntry[]): FileCacheStats {
	const stats: FileCacheStats = { totalSize: 0, totalFiles: entries.length };
	for (const e of entries) {
		stats.totalSize += e.size;
		if (stats.oldestFile === undefined || e.cachedAt < stats.oldestFile) stats.oldestFile = e.cachedAt;
		if (stats.newestFile === undefined || e.cachedAt > stats.newestFile) stats.newestFile = e.cachedAt;
	}
	return stats;
}

export interface GetCachedFileOptions {
	ttl?: number;
	forceRefresh?: boolean;
	extension?: string;
	onProgress?: (progress: DownloadProgress) => void;
}

export class FileDownloadCache {
	readonly #index = new Map<string, CachedFileEntry>();
	#init: Promise<void> | null = null;
	#dir = '';

	constructor(
		readonly cacheDir: string,
		readonly budget: number = cacheBudgets.disk.general
	) {}

	/** Once per instance; a failure is remembered until the page reloads. */
	initialize(): Promise<void> {
		if (!this.#init) {
			this.#init = this.#start().catch((error) => {
				console.error(`Failed to initialize ${this.cacheDir} file cache:`, error);
				throw error;
			});
		}
		return this.#init;
	}

	async #start(): Promise<void> {
		this.#dir = await join(await appDataDir(), this.cacheDir);
		if (!(await exists(this.#dir))) {
			await mkdir(this.#dir, { recursive: true });
			console.info(`✅ Created ${this.cacheDir} cache directory`);
		}
		try {
			const indexPath = await join(this.#dir, INDEX_FILE);
			if (await exists(indexPath)) {
				const parsed = JSON.parse(await readTextFile(indexPath)) as Record<string, CachedFileEntry>;
				for (const [key, entry] of Object.entries(parsed)) this.#index.set(key, entry);
			}
		} catch (error) {
			console.error('Failed to load cache index:', error);
			this.#index.clear();
		}
	}

	/** The account's own name for a key. */
	#scoped(key: string): string {
		return `${getCurrentUserId() ?? 'anonymous'}:${key}`;
	}

	async #saveIndex(): Promise<void> {
		const out: Record<string, CachedFileEntry> = {};
		for (const [key, entry] of this.#index) out[key] = entry;
		try {
			await writeTextFile(await join(this.#dir, INDEX_FILE), JSON.stringify(out, null, 2));
		} catch (error) {
			console.error('Failed to save cache index:', error);
		}
	}

	async #fileExists(path: string): Promise<boolean> {
		try {
			return await exists(path);
		} catch {
			return false;
		}
	}

	async getCachedFile(key: string, url: string, options: GetCachedFileOptions = {}): Promise<string | null> {
		await this.initialize();
		const ttl = options.ttl ?? DEFAULT_FILE_TTL_MS;
		const scoped = this.#scoped(key);
		const entry = this.#index.get(scoped);
		if (entry && !options.forceRefresh) {
			if (entry.expiresAt > Date.now()) {
				if (await this.#fileExists(entry.localPath)) {
					console.info(`Cache hit: ${key}`);
					return entry.assetUrl;
				}
				this.#index.delete(scoped);
				await this.#saveIndex();
			} else {
				console.info(`Cache expired: ${key}`);
				this.#index.delete(scoped);
				await this.#saveIndex();
				await remove(entry.localPath).catch((error) => console.warn('Failed to remove expired file:', error));
			}
		}
		try {
			console.info(`Downloading file: ${key}`);
			const fresh = await this.downloadAndCache(key, url, ttl, options.extension, options.onProgress);
			return fresh?.assetUrl ?? null;
		} catch (error) {
			console.error(`Failed to cache file for ${key}:`, error);
			return null;
		}
	}

	async getExistingCachedFile(key: string): Promise<string | null> {
		await this.initialize();
		const scoped = this.#scoped(key);
		const entry = this.#index.get(scoped);
		if (!entry) return null;
		if (entry.expiresAt <= Date.now()) {
			await this.clearCache(key);
			return null;
		}
		if (await this.#fileExists(entry.localPath)) return entry.assetUrl;
		this.#index.delete(scoped);
		await this.#saveIndex();
		return null;
	}

	async downloadAndCache(
		key: string,
		url: string,
		ttl: number,
		extension?: string,
		onProgress?: (progress: DownloadProgress) => void
	): Promise<CachedFileEntry | null> {
		await this.initialize();
		const scoped = this.#scoped(key);
		const shown = withoutQuery(url);
		const fileType = extensionFor(url, extension);
		const fileName = fileNameFor(scoped, fileType);
		const localPath = await join(this.#dir, fileName);
		const partPath = `${localPath}.part`;
		try {
			const withToken = mayCarryToken(url);
			// A pre-signed address of the blob store carries its own grant; only the back end gets the token.
			const token = withToken ? await getValidAuthToken() : null;
			console.info(`Downloading ${withToken ? 'API URL' : 'SAS URL'}: ${shown.slice(0, 80)}`);
			const response = withToken
				? await backendFetch(url, { method: 'GET', token })
				: await fetch(url, { method: 'GET' });
			if (response.status < 200 || response.status > 299) {
				console.error(`Failed to download file: ${response.status} - ${shown}`);
				try {
					console.error(`Download error details: ${await response.text()}`);
				} catch {
					// no readable body
				}
				return null;
			}
			const announced = Number(response.headers.get('content-length'));
			const total = Number.isFinite(announced) && announced > 0 ? announced : null;
			if (total !== null && total > this.budget) {
				void response.body?.cancel().catch(() => {});
				console.warn(`Skipping cache write for ${key}: file exceeds its cache partition`);
				return null;
			}
			const size = await this.#streamToFile(response, partPath, key, total, onProgress);
			if (size === null) return null;
			await rename(partPath, localPath);
			const now = Date.now();
			const entry: CachedFileEntry = {
				localPath,
				assetUrl: convertFileSrc(localPath),
				sasUrl: shown,
				cachedAt: now,
				expiresAt: now + ttl,
				fileType,
				size
			};
			this.#index.set(scoped, entry);
			await this.#saveIndex();
			await this.cleanupIfNeeded();
			console.info(`✅ Cached file: ${fileName} (${fixedDigits(size / MB, 2)} MB)`);
			return entry;
		} catch (error) {
			console.error(`Error downloading and caching file from ${shown}:`, error);
			await remove(partPath).catch(() => {});
			return null;
		}
	}

	/** Writes the body piece by piece; null (and no file) when it outgrows the budget or a write fails. */
	async #streamToFile(
		response: Response,
		partPath: string,
		key: string,
		total: number | null,
		onProgress?: (progress: DownloadProgress) => void
	): Promise<number | null> {
		const reader = response.body?.getReader();
		let file;
		try {
			file = await create(partPath);
		} catch (error) {
			console.error('Failed to write cached file:', error);
			await reader?.cancel().catch(() => {});
			return null;
		}
		let loaded = 0;
		let outcome: number | null = null;
		try {
			for (;;) {
				const next = reader ? await reader.read() : { done: true as const, value: undefined };
				if (next.done) {
					outcome = loaded;
					break;
				}
				loaded += next.value.byteLength;
				if (loaded > this.budget) {
					await reader?.cancel().catch(() => {});
					console.warn(`Skipping cache write for ${key}: file exceeds its cache partition`);
					break;
				}
				try {
					await file.write(next.value);
				} catch (error) {
					console.error('Failed to write cached file:', error);
					await reader?.cancel().catch(() => {});
					break;
				}
				onProgress?.({ loaded, total });
			}
		} finally {
			await file.close().catch(() => {});
			if (outcome === null) await remove(partPath).catch(() => {});
		}
		return outcome;
	}

	async readCachedFileAsText(key: string): Promise<string | null> {
		await this.initialize();
		const scoped = this.#scoped(key);
		const entry = this.#index.get(scoped);
		if (!entry) return null;
		if (!(await this.#fileExists(entry.localPath))) {
			this.#index.delete(scoped);
			await this.#saveIndex();
			return null;
		}
		return readTextFile(entry.localPath);
	}

	async readCachedFileAsJson<T = unknown>(key: string): Promise<T | null> {
		const text = await this.readCachedFileAsText(key);
		if (text === null) return null;
		try {
			return JSON.parse(text) as T;
		} catch (error) {
			console.error('Failed to parse cached file as JSON:', error);
			return null;
		}
	}

	getCacheEntry(key: string): CachedFileEntry | undefined {
		return this.#index.get(this.#scoped(key));
	}

	async clearCache(key: string): Promise<void> {
		await this.initialize();
		const scoped = this.#scoped(key);
		const entry = this.#index.get(scoped);
		if (entry && (await this.#fileExists(entry.localPath))) {
			await remove(entry.localPath).catch((error) => console.warn('Failed to remove cached file:', error));
		}
		this.#index.delete(scoped);
		await this.#saveIndex();
	}

	async clearAll(): Promise<void> {
		await this.initialize();
		for (const item of await readDir(this.#dir)) {
			try {
				await remove(await join(this.#dir, item.name), { recursive: item.isDirectory });
			} catch {
				console.warn(`Failed to remove file: ${item.name}`);
			}
		}
		this.#index.clear();
		await this.#saveIndex();
		console.info(`Cache cleared: ${this.cacheDir}`);
	}

	async cleanupIfNeeded(): Promise<void> {
		await this.initialize();
		let total = statsOf([...this.#index.values()]).totalSize;
		if (total <= this.budget) return;
		console.info(`Cache exceeds limit (${fixedDigits(total / MB, 2)} MB), removing old files`);
		const target = this.budget * CACHE_TRIM_RATIO;
		const oldestFirst = [...this.#index].sort(([, a], [, b]) => a.cachedAt - b.cachedAt);
		for (const [key, entry] of oldestFirst) {
			if (total <= target) break;
			try {
				if (await exists(entry.localPath)) await remove(entry.localPath);
				total -= entry.size;
				this.#index.delete(key);
				console.info(`Removed old cache file: ${key} (${fixedDigits(entry.size / MB, 2)} MB)`);
			} catch {
				console.warn(`Failed to remove cache file: ${key}`);
			}
		}
		await this.#saveIndex();
	}

	async getCacheStats(): Promise<FileCacheStats> {
		await this.initialize();
		return statsOf([...this.#index.values()]);
	}
}
