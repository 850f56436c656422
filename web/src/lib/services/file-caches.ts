// The three download caches of an analysis's files: videos (with one Blob in
// memory for playback), result documents with pose overlays, and angle images.
import { readFile } from '$lib/host/fs';
import { cacheBudgets } from '$lib/cache/cache-budgets';
import { FileDownloadCache, type DownloadProgress, type FileCacheStats } from '$lib/cache/file-download-cache';
import { getAnalysisResultUrl, getAngleImageUrl, getPoseOverlayUrl } from './analysis-downloads';
import { clearDocumentCopies } from './document-copies';
import { isPoseOverlay } from '$lib/pose/overlay';
import { mediaSrcForPath } from '$lib/host/media';

export const VIDEO_TTL_MS = 86400000;
export const RESULT_TTL_MS = 604800000;
export const ANGLE_IMAGE_TTL_MS = 86400000;

export type UrlGetter = () => Promise<string | null | undefined>;

export { isPoseOverlay };

const emptyStats = (): FileCacheStats => ({ totalSize: 0, totalFiles: 0 });

/** Starts the cache once; a failure is logged and asked again on the next call. */
function startOnce(files: FileDownloadCache, failure: string): () => Promise<void> {
	let ready = false;
	return async () => {
		if (ready) return;
		try {
			await files.initialize();
			ready = true;
		} catch {
			console.error(failure);
		}
	};
}

class VideoCacheService {
	readonly files = new FileDownloadCache('video-cache', cacheBudgets.disk.video);
	/** Most recently used last; at most `memory.videoBlobs` entries. */
	readonly #blobs = new Map<string, Blob>();
	readonly init = startOnce(this.files, 'Failed to initialize video cache service');

	#remember(videoKey: string, blob: Blob): void {
		this.#blobs.delete(videoKey);
		while (this.#blobs.size >= cacheBudgets.memory.videoBlobs) {
			const oldest = this.#blobs.keys().next().value as string;
			this.#blobs.delete(oldest);
		}
		this.#blobs.set(videoKey, blob);
	}

	async ensureCached(
		videoKey: string,
		getUrl: UrlGetter,
		force = false,
		onProgress?: (progress: DownloadProgress) => void
	): Promise<boolean> {
		const key = `video-${videoKey}`;
		if (!force && (await this.files.getExistingCachedFile(key))) return true;
		const url = await getUrl();
		if (!url) return false;
		const asset = await this.files.getCachedFile(key, url, {
			forceRefresh: true,
			extension: 'mp4',
			ttl: VIDEO_TTL_MS,
			onProgress
		});
		return asset !== null;
	}

	async readCachedBlob(videoKey: string): Promise<Blob | null> {
		const entry = this.files.getCacheEntry(`video-${videoKey}`);
		if (!entry) return null;
		const bytes = await readFile(entry.localPath);
		const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'video/mp4' });
		this.#remember(videoKey, blob);
		return blob;
	}

	async getVideo(videoKey: string, getUrl: UrlGetter, force = false): Promise<Blob | null> {
		try {
			await this.init();
			const held = this.#blobs.get(videoKey);
			if (!force && held) {
				console.info(`Video memory cache hit: ${videoKey}`);
				this.#remember(videoKey, held);
				return held;
			}
			if (await this.ensureCached(videoKey, getUrl, force)) return await this.readCachedBlob(videoKey);
			console.warn(`No SAS URL available for video: ${videoKey}`);
			return null;
		} catch (error) {
			console.error(`Error getting video ${videoKey}:`, error);
			return null;
		}
	}

	async downloadVideo(
		videoKey: string,
		getUrl: UrlGetter,
		onProgress?: (progress: DownloadProgress) => void
	): Promise<Blob | null> {
		try {
			await this.init();
			if (!(await this.ensureCached(videoKey, getUrl, true, onProgress))) return null;
			const size = this.files.getCacheEntry(`video-${videoKey}`)?.size ?? 0;
			onProgress?.({ loaded: size, total: size });
			return await this.readCachedBlob(videoKey);
		} catch (error) {
			console.error(`Error getting video ${videoKey}:`, error);
			return null;
		}
	}

	/**
	 * A playable address for the video without reading it into page memory: the
	 * cached file through the host's media address, or, when it cannot be cached
	 * (larger than the cache, the media server down), the signed address itself,
	 * which the web view streams.
	 */
	async getVideoSource(
		videoKey: string,
		getUrl: UrlGetter,
		force = false,
		onProgress?: (progress: DownloadProgress) => void
	): Promise<{ src: string; release(): void } | null> {
		let url: string | null | undefined;
		const urlOnce: UrlGetter = async () => (url === undefined ? (url = (await getUrl()) ?? null) : url);
		try {
			await this.init();
			if (await this.ensureCached(videoKey, urlOnce, force, onProgress)) {
				const entry = this.files.getCacheEntry(`video-${videoKey}`);
				if (entry) {
					try {
						return await mediaSrcForPath(entry.localPath, { blobFallback: false });
					} catch (error) {
						console.warn(`Cached video ${videoKey} cannot be streamed from disk:`, error);
					}
				}
			}
			const direct = await urlOnce();
			if (direct) return { src: direct, release: () => {} };
			console.warn(`No SAS URL available for video: ${videoKey}`);
			return null;
		} catch (error) {
			console.error(`Error getting video ${videoKey}:`, error);
			return null;
		}
	}

	/** The asset URL of the cached file, without looking at its expiry or the file. */
	async getStreamUrl(videoKey: string): Promise<string | null> {
		await this.init();
		return this.files.getCacheEntry(`video-${videoKey}`)?.assetUrl ?? null;
	}

	async getCacheStats(): Promise<{
		totalSize: number;
		totalVideos: number;
		oldestVideo?: number;
		newestVideo?: number;
	}> {
		try {
			const s = await this.files.getCacheStats();
			return {
				totalSize: s.totalSize,
				totalVideos: s.totalFiles,
				oldestVideo: s.oldestFile,
				newestVideo: s.newestFile
			};
		} catch {
			console.error('Error getting video cache stats');
			return { totalSize: 0, totalVideos: 0 };
		}
	}

	async cleanupOldVideos(): Promise<void> {
		await this.files.cleanupIfNeeded().catch(() => {});
	}

	clearMemory(videoKey?: string): void {
		if (videoKey === undefined) this.#blobs.clear();
		else this.#blobs.delete(videoKey);
	}

	getMemoryStats(): { totalSize: number; totalVideos: number } {
		let totalSize = 0;
		for (const blob of this.#blobs.values()) totalSize += blob.size;
		return { totalSize, totalVideos: this.#blobs.size };
	}

	async clearAll(): Promise<void> {
		await this.files.clearAll().catch(() => {});
		this.#blobs.clear();
		console.info('Video cache cleared');
	}
}

export class AnalysisResultCacheService {
	readonly files = new FileDownloadCache('analysis-results', cacheBudgets.disk.analysisResults);
	readonly initialize = startOnce(this.files, 'Failed to initialize analysis result cache');

	async getAnalysisResult(analysisId: string, forceRefresh = false, resultVersion = 0): Promise<unknown> {
		const key = resultVersion > 0 ? `result-${analysisId}-v${resultVersion}` : `result-${analysisId}`;
		try {
			await this.initialize();
			if (!forceRefresh) {
				const cached = await this.files.readCachedFileAsJson(key);
				if (cached !== null) {
					console.info(`Analysis result cache hit: ${analysisId}`);
					return cached;
				}
			}
			console.info(`Fetching analysis result from API: ${analysisId}`);
			const url = await getAnalysisResultUrl(analysisId);
			if (!url) {
				console.warn(`No SAS URL available for analysis result: ${analysisId}`);
				return null;
			}
			const asset = await this.files.getCachedFile(key, url, {
				forceRefresh: true,
				extension: 'json',
				ttl: RESULT_TTL_MS
			});
			if (!asset) return null;
			const fresh = await this.files.readCachedFileAsJson(key);
			if (fresh !== null) console.info(`✅ Downloaded and cached analysis result: ${analysisId}`);
			return fresh;
		} catch (error) {
			console.error(`Failed to fetch analysis result for ${analysisId}:`, error);
			return null;
		}
	}

	async getPoseOverlay(analysisId: string, resultVersion = 0): Promise<unknown> {
		const key = resultVersion > 0 ? `pose-${analysisId}-v${resultVersion}` : `pose-${analysisId}`;
		try {
			await this.initialize();
			const cached = await this.files.readCachedFileAsJson(key);
			if (isPoseOverlay(cached)) return cached;
			const url = await getPoseOverlayUrl(analysisId);
			if (!url) return null;
			const asset = await this.files.getCachedFile(key, url, {
				forceRefresh: true,
				extension: 'json',
				ttl: RESULT_TTL_MS
			});
			if (!asset) return null;
			const fresh = await this.files.readCachedFileAsJson(key);
			return isPoseOverlay(fresh) ? fresh : null;
		} catch {
			console.warn(`Pose overlay unavailable for ${analysisId}`);
			return null;
		}
	}

	async cleanup(): Promise<void> {
		await this.files.cleanupIfNeeded().catch(() => {});
	}

	async clearAll(): Promise<void> {
		await this.files.clearAll().catch(() => {});
	}

	async getCacheStats(): Promise<FileCacheStats> {
		try {
			return await this.files.getCacheStats();
		} catch {
			console.error('Error getting result cache stats');
			return emptyStats();
		}
	}
}

export type Foot = 'rightfront' | 'leftfront' | 'righthind' | 'lefthind';
export const FEET: Foot[] = ['rightfront', 'leftfront', 'righthind', 'lefthind'];

class AngleImageCache {
	readonly files = new FileDownloadCache('angle-images', cacheBudgets.disk.angleImages);
	readonly initialize = startOnce(this.files, 'Failed to initialize angles cache');

	async getAngleImage(analysisId: string, foot: Foot, index: number): Promise<string | null> {
		const key = `angle-${analysisId}-${foot}-${index}`;
		try {
			await this.initialize();
			const cached = await this.files.getExistingCachedFile(key);
			if (cached) {
				console.info(`Angle image cache hit: ${foot}[${index}]`);
				return cached;
			}
			const url = await getAngleImageUrl(analysisId, foot, index);
			if (!url) return null;
			const asset = await this.files.getCachedFile(key, url, { ttl: ANGLE_IMAGE_TTL_MS, extension: 'png' });
			if (asset) console.info(`✅ Downloaded and cached angle image: ${foot}[${index}]`);
			return asset;
		} catch {
			console.error(`Failed to fetch angle image for ${foot}[${index}]`);
			return null;
		}
	}

	getAngleImagesForFoot(analysisId: string, foot: Foot, count: number): Promise<(string | null)[]> {
		return Promise.all(Array.from({ length: count }, (_, i) => this.getAngleImage(analysisId, foot, i)));
	}

	async getAllAngleImages(
		analysisId: string,
		counts: Partial<Record<Foot, number>>
	): Promise<Record<Foot, (string | null)[]>> {
		const out = {} as Record<Foot, (string | null)[]>;
		for (const foot of FEET) out[foot] = await this.getAngleImagesForFoot(analysisId, foot, counts[foot] ?? 0);
		return out;
	}

	async getCacheStats(): Promise<{
		memorySize: number;
		fileSystemSize: number;
		totalSize: number;
		lastUpdated: number;
	}> {
		let size = 0;
		try {
			size = (await this.files.getCacheStats()).totalSize;
		} catch {
			size = 0;
		}
		return { memorySize: 0, fileSystemSize: size, totalSize: size, lastUpdated: Date.now() };
	}

	async cleanup(): Promise<void> {
		await this.files.cleanupIfNeeded().catch(() => {});
	}

	async clearAll(): Promise<void> {
		await this.files.clearAll().catch(() => {});
	}
}

export const videoCacheService = new VideoCacheService();
export const analysisResultCacheService = new AnalysisResultCacheService();
export const angleImageCache = new AngleImageCache();

/** Part of the account clean-up: no file of one account is left for the next. */
export async function clearAccountFileCaches(): Promise<void> {
	await videoCacheService.clearAll();
	await analysisResultCacheService.clearAll();
	await angleImageCache.clearAll();
}

/** Downloaded analysis files and document copies of the account (the account reset's step). */
export async function clearAccountFiles(): Promise<void> {
	await clearAccountFileCaches();
	await clearDocumentCopies();
}
