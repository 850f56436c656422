// The page's general cache: a memory level bounded in bytes (least recently used
// first out) over a disk level of one small JSON file per entry. Entries belong
// to the signed-in account (the key is scoped by its user id), expire after
// their time to live and may carry tags for group invalidation.
import { exists, mkdir, readDir, readTextFile, remove, writeTextFile } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { assertSameAccountGeneration, currentAccountGeneration, getCurrentUserId } from '$lib/api/session-link';
import { CACHE_TRIM_RATIO, cacheBudgets } from './cache-budgets';

export const DEFAULT_TTL_MS = 300000;
const FILE_SUFFIX = '.cache.json';

export interface CacheEntry<T = unknown> {
	data: T;
	timestamp: number;
	ttl: number;
	size: number;
	metadata: { priority: string; version: string };
}

export interface CacheOptions {
	ttl?: number;
	tags?: string[];
	priority?: string;
	forceRefresh?: boolean;
}

export interface CacheStats {
	totalEntries: number;
	totalSize: number;
	oldestEntry?: number;
	newestEntry?: number;
}

export const CacheKeys = {
	USER_PROFILE: 'user-profile',
	USER_PROFILE_IMAGE: (userId: string) => `user-profile-image-${userId}`,
	HORSES: 'horses',
	HORSE_DETAIL: (horseId: string) => `horse-${horseId}`,
	HORSE_IMAGE: (horseId: string) => `horse-image-${horseId}`,
	HORSE_ANALYSES: (horseId: string) => `horse-analyses-${horseId}`,
	HORSE_DIARIES: (horseId: string) => `horse-diaries-${horseId}`,
	HORSE_SHARES: (horseId: string) => `horse-shares-${horseId}`,
	ANALYSES: 'analyses',
	ANALYSIS_DETAIL: (analysisId: string) => `analysis-${analysisId}`,
	ANALYSES_CALENDAR: (horseId?: string | null, days?: number | null) => {
		const d = days || 365;
		return horseId ? `analyses-calendar-${horseId}-${d}` : `analyses-calendar-${d}`;
	},
	ANALYSIS_RESULT_URL: (analysisId: string) => `analysis-result-url-${analysisId}`,
	ANALYSIS_RESULT_DATA: (analysisId: string) => `analysis-result-data-${analysisId}`,
	ANALYSIS_RESULT_METADATA: (analysisId: string) => `analysis-result-metadata-${analysisId}`,
	ANALYSIS_VIDEO: (analysisId: string) => `analysis-video-${analysisId}`,
	BADGES: 'badges',
	NEWSLETTER_PREFERENCES: 'newsletter-preferences'
} as const;

function isRawBytes(value: unknown): boolean {
	return (
		(typeof Blob !== 'undefined' && value instanceof Blob) || value instanceof ArrayBuffer || ArrayBuffer.isView(value)
	);
}

export function estimateSize(value: unknown): number {
	if (typeof Blob !== 'undefined' && value instanceof Blob) return value.size;
	if (value instanceof ArrayBuffer) return value.byteLength;
	try {
		return JSON.stringify(value).length * 2;
	} catch (error) {
		console.warn('Failed to estimate cache size:', error);
		return 1024;
	}
}

function isExpired(entry: CacheEntry, now = Date.now()): boolean {
	return now - entry.timestamp > entry.ttl;
}

function statsOf(entries: Iterable<{ size: number; timestamp: number }>): CacheStats {
	const stats: CacheStats = { totalEntries: 0, totalSize: 0 };
	for (const e of entries) {
		stats.totalEntries += 1;
		stats.totalSize += e.size;
		if (stats.oldestEntry === undefined || e.timestamp < stats.oldestEntry) stats.oldestEntry = e.timestamp;
		if (stats.newestEntry === undefined || e.timestamp > stats.newestEntry) stats.newestEntry = e.timestamp;
	}
	return stats;
}

export class MemoryCache {
	readonly #entries = new Map<string, CacheEntry>();
	#bytes = 0;

	constructor(readonly budget = cacheBudgets.memory.general) {}

	set(key: string, entry: CacheEntry): void {
		this.delete(key);
		if (entry.size > this.budget) return;
		for (const [oldest, e] of this.#entries) {
			if (this.#bytes + entry.size <= this.budget) break;
			this.#entries.delete(oldest);
			this.#bytes -= e.size;
		}
		this.#entries.set(key, entry);
		this.#bytes += entry.size;
	}

	get(key: string): CacheEntry | undefined {
		const entry = this.#entries.get(key);
		if (!entry) return undefined;
		this.#entries.delete(key);
		if (isExpired(entry)) {
			this.#bytes -= entry.size;
			return undefined;
		}
		this.#entries.set(key, entry);
		return entry;
	}

	delete(key: string): void {
		const entry = this.#entries.get(key);
		if (!entry) return;
		this.#entries.delete(key);
		this.#bytes -= entry.size;
	}

	clear(): void {
		this.#entries.clear();
		this.#bytes = 0;
	}

	getStats(): CacheStats {
		return statsOf(this.#entries.values());
	}
}

/** Every character but ASCII letters, digits, "-", "_" and "." becomes "_". */
export function cacheFileName(scopedKey: string): string {
	return scopedKey.replace(/[^A-Za-z0-9._-]/g, '_') + FILE_SUFFIX;
}

export class FileSystemCache {
	#dir: string | null = null;

	constructor(readonly budget = cacheBudgets.disk.general) {}

	async initialize(): Promise<boolean> {
		try {
			await this.#folder();
			return true;
		} catch (error) {
			this.#dir = null;
			console.error('Failed to initialize file system cache:', error);
			return false;
		}
	}

	/** Resolves the folder and makes sure it exists. */
	async #folder(): Promise<string> {
		if (!this.#dir) this.#dir = await join(await appDataDir(), 'cache');
		await mkdir(this.#dir, { recursive: true });
		return this.#dir;
	}

	async #path(key: string): Promise<string> {
		if (!this.#dir) this.#dir = await join(await appDataDir(), 'cache');
		return join(this.#dir, cacheFileName(key));
	}

	async set(key: string, entry: CacheEntry): Promise<void> {
		if (entry.size > this.budget) return;
		try {
			await this.#folder();
			await writeTextFile(await this.#path(key), JSON.stringify(entry));
			await this.trim();
		} catch (error) {
			console.error(`Error writing to file cache "${key}":`, error);
		}
	}

	async get(key: string): Promise<CacheEntry | null> {
		let entry: CacheEntry;
		let path: string;
		try {
			path = await this.#path(key);
			entry = JSON.parse(await readTextFile(path)) as CacheEntry;
		} catch {
			return null;
		}
		if (!entry || typeof entry !== 'object') return null;
		if (isExpired(entry)) {
			try {
				await remove(path);
			} catch {
				console.warn(`Failed to remove expired cache file: ${key}`);
			}
			return null;
		}
		return entry;
	}

	async delete(key: string): Promise<boolean> {
		try {
			const path = await this.#path(key);
			if (!(await exists(path))) return false;
			await remove(path);
			return true;
		} catch {
			return false;
		}
	}

	async #files(): Promise<{ dir: string; names: string[] }> {
		const dir = await this.#folder();
		const names = (await readDir(dir)).filter((e) => e.isFile && e.name.endsWith(FILE_SUFFIX)).map((e) => e.name);
		return { dir, names };
	}

	async clear(): Promise<void> {
		try {
			const { dir, names } = await this.#files();
			for (const name of names) {
				try {
					await remove(await join(dir, name));
				} catch {
					console.warn(`Failed to delete cache file: ${name}`);
				}
			}
		} catch (error) {
			console.error('Failed to clear file system cache:', error);
		}
	}

	/** Goes by the recorded sizes; unreadable files are removed on the way. */
	async trim(): Promise<void> {
		try {
			const { dir, names } = await this.#files();
			const files: { path: string; size: number; timestamp: number }[] = [];
			for (const name of names) {
				const path = await join(dir, name);
				try {
					const e = JSON.parse(await readTextFile(path)) as Partial<CacheEntry>;
					files.push({
						path,
						size: typeof e.size === 'number' ? e.size : 0,
						timestamp: typeof e.timestamp === 'number' ? e.timestamp : 0
					});
				} catch {
					await remove(path).catch(() => {});
				}
			}
			let total = files.reduce((sum, f) => sum + f.size, 0);
			if (total <= this.budget) return;
			files.sort((a, b) => a.timestamp - b.timestamp);
			const target = this.budget * CACHE_TRIM_RATIO;
			for (const f of files) {
				if (total <= target) break;
				try {
					await remove(f.path);
					total -= f.size;
				} catch {
					console.warn(`Failed to delete cache file: ${f.path}`);
				}
			}
		} catch (error) {
			console.error('Failed to trim file system cache:', error);
		}
	}

	async getStats(): Promise<CacheStats> {
		try {
			const { dir, names } = await this.#files();
			const entries: { size: number; timestamp: number }[] = [];
			let unreadable = 0;
			for (const name of names) {
				try {
					const e = JSON.parse(await readTextFile(await join(dir, name))) as CacheEntry;
					entries.push({ size: Number(e.size) || 0, timestamp: Number(e.timestamp) || 0 });
				} catch {
					unreadable += 1;
				}
			}
			const stats = statsOf(entries);
			stats.totalEntries += unreadable;
			return stats;
		} catch {
			return { totalEntries: 0, totalSize: 0 };
		}
	}
}

export class AdvancedCacheManager {
	readonly memoryCache = new MemoryCache();
	readonly fileSystemCache = new FileSystemCache();
	readonly keyTags = new Map<string, Set<string>>();
	#init: Promise<boolean> | null = null;

	#ready(): Promise<boolean> {
		if (!this.#init) {
			this.#init = this.fileSystemCache.initialize().then((ok) => {
				// A failed start is tried again on the next use.
				if (!ok) this.#init = null;
				return ok;
			});
		}
		return this.#init;
	}

	scopedKey(key: string): string {
		return `${getCurrentUserId() ?? 'anonymous'}:${key}`;
	}

	estimateSize(value: unknown): number {
		return estimateSize(value);
	}

	async get<T = unknown>(key: string): Promise<T | null> {
		const g = currentAccountGeneration();
		await this.#ready();
		assertSameAccountGeneration(g);
		const scoped = this.scopedKey(key);
		const hit = this.memoryCache.get(scoped);
		if (hit) return hit.data as T;
		const entry = await this.fileSystemCache.get(scoped);
		assertSameAccountGeneration(g);
		if (!entry) return null;
		this.memoryCache.set(scoped, entry);
		return entry.data as T;
	}

	async set(key: string, data: unknown, options: CacheOptions = {}): Promise<void> {
		const g = currentAccountGeneration();
		await this.#ready();
		assertSameAccountGeneration(g);
		const scoped = this.scopedKey(key);
		const entry: CacheEntry = {
			data,
			timestamp: Date.now(),
			ttl: options.ttl || DEFAULT_TTL_MS,
			size: estimateSize(data),
			metadata: { priority: options.priority ?? 'medium', version: '1.0' }
		};
		this.memoryCache.set(scoped, entry);
		// Raw bytes live in memory only.
		if (!isRawBytes(data)) await this.fileSystemCache.set(scoped, entry);
		assertSameAccountGeneration(g);
		if (Array.isArray(options.tags) && options.tags.length > 0) this.keyTags.set(key, new Set(options.tags));
	}

	async withCache<T>(key: string, fetch: () => Promise<T>, options: CacheOptions = {}): Promise<T> {
		const g = currentAccountGeneration();
		if (!options.forceRefresh) {
			const cached = await this.get<T>(key);
			if (cached !== null) return cached;
		}
		const value = await fetch();
		assertSameAccountGeneration(g);
		await this.set(key, value, options);
		return value;
	}

	async delete(key: string): Promise<void> {
		await this.#ready();
		const scoped = this.scopedKey(key);
		this.memoryCache.delete(scoped);
		await this.fileSystemCache.delete(scoped);
		this.keyTags.delete(key);
	}

	async clear(tag?: string): Promise<void> {
		await this.#ready();
		if (tag !== undefined) {
			const keys = [...this.keyTags].filter(([, tags]) => tags.has(tag)).map(([key]) => key);
			for (const key of keys) await this.delete(key);
			return;
		}
		this.memoryCache.clear();
		await this.fileSystemCache.clear();
		this.keyTags.clear();
	}

	clearMemory(): void {
		this.memoryCache.clear();
	}

	async cleanup(): Promise<void> {
		await this.#ready();
		await this.fileSystemCache.trim();
	}

	async getStats(): Promise<{ memory: CacheStats; fileSystem: CacheStats }> {
		await this.#ready();
		return { memory: this.memoryCache.getStats(), fileSystem: await this.fileSystemCache.getStats() };
	}
}

export const advancedCache = new AdvancedCacheManager();
