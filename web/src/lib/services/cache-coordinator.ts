// Ties the page's caches together: frees the memory levels when the page goes
// to the background or memory runs short, reconciles every disk cache with its
// budget shortly after start, clears everything on request and reports use.
import { advancedCache } from '$lib/cache/advanced-cache';
import { cacheBudgets } from '$lib/cache/cache-budgets';
import { cleanupChatImageCache, clearChatImageCache, getChatImageCacheStats } from './chat-images';
import { cleanupDocumentCopies, clearDocumentCopies, getDocumentCopyStats } from './document-copies';
import { analysisResultCacheService, angleImageCache, videoCacheService } from './file-caches';
import { cleanupImageCaches, clearAllImageCaches, getImageCacheStats } from './image-store';

export const RECONCILE_AFTER_MS = 15000;
export const MEMORY_PRESSURE_EVENT = 'velmora:memory-pressure';
export const QUIZ_COMPLETION_PREFIX = 'velmora_analysis_quiz_completed:';

export type ReleaseReason = 'background' | 'pagehide' | 'memory-pressure' | 'shutdown' | 'manual' | 'clear-all';

export interface CacheStatistics {
	memory: {
		general: number;
		generalBudget: number;
		video: number;
		videoBlobs: number;
		maxVideoBlobs: number;
		total: number;
	};
	disk: {
		general: number;
		video: number;
		angleImages: number;
		analysisResults: number;
		images: number;
		chatImages: number;
		documents: number;
		total: number;
		budget: number;
	};
}

/** The recording guide's passed quizzes in memory (the guide sits above this module; the page's wiring joins them). */
let forgetQuizCompletions: (() => void) | null = null;

export function provideQuizCompletionsReset(reset: () => void): void {
	forgetQuizCompletions = reset;
}

/** Every user takes the recording quiz again: stored and in-memory completions. */
export function clearAnalysisQuizCompletions(): void {
	if (!forgetQuizCompletions) throw new Error('The quiz completions are not joined to the cache coordinator yet.');
	forgetQuizCompletions();
	try {
		const storage = globalThis.localStorage;
		if (!storage) return;
		const keys: string[] = [];
		for (let i = 0; i < storage.length; i++) {
			const key = storage.key(i);
			if (key?.startsWith(QUIZ_COMPLETION_PREFIX)) keys.push(key);
		}
		for (const key of keys) storage.removeItem(key);
	} catch {
		// storage failures are harmless here
	}
}

const safely = <T>(work: () => Promise<T>, fallback: T): Promise<T> => work().catch(() => fallback);

function createCoordinator() {
	let started = false;

	function releaseMemory(reason: ReleaseReason = 'manual'): void {
		advancedCache.clearMemory();
		videoCacheService.clearMemory();
		console.info(`[Cache] Released transient memory (${reason})`);
	}

	async function getStats(): Promise<CacheStatistics> {
		const [general, video, angles, results, images, chat, documents] = await Promise.all([
			safely(() => advancedCache.getStats(), null),
			safely(() => videoCacheService.getCacheStats(), { totalSize: 0, totalVideos: 0 }),
			safely(() => angleImageCache.getCacheStats(), { memorySize: 0, fileSystemSize: 0, totalSize: 0, lastUpdated: 0 }),
			safely(() => analysisResultCacheService.getCacheStats(), { totalSize: 0, totalFiles: 0 }),
			safely(() => getImageCacheStats(), { totalSize: 0, totalFiles: 0 }),
			safely(() => getChatImageCacheStats(), { totalSize: 0, totalFiles: 0 }),
			safely(() => getDocumentCopyStats(), { totalSize: 0, totalFiles: 0 })
		]);
		const blobs = videoCacheService.getMemoryStats();
		const memoryGeneral = general?.memory.totalSize ?? 0;
		const disk = {
			general: general?.fileSystem.totalSize ?? 0,
			video: video.totalSize,
			angleImages: angles.fileSystemSize,
			analysisResults: results.totalSize,
			images: images.totalSize,
			chatImages: chat.totalSize,
			documents: documents.totalSize
		};
		return {
			memory: {
				general: memoryGeneral,
				generalBudget: cacheBudgets.memory.general,
				video: blobs.totalSize,
				videoBlobs: blobs.totalVideos,
				maxVideoBlobs: cacheBudgets.memory.videoBlobs,
				total: memoryGeneral + blobs.totalSize
			},
			disk: { ...disk, total: Object.values(disk).reduce((a, b) => a + b, 0), budget: cacheBudgets.disk.total }
		};
	}

	async function cleanupStorage(): Promise<CacheStatistics> {
		await Promise.all([
			safely(() => advancedCache.cleanup(), undefined),
			safely(() => videoCacheService.cleanupOldVideos(), undefined),
			safely(() => angleImageCache.cleanup(), undefined),
			safely(() => analysisResultCacheService.cleanup(), undefined),
			safely(() => cleanupImageCaches(), undefined),
			safely(() => cleanupChatImageCache(), undefined),
			safely(() => cleanupDocumentCopies(), undefined)
		]);
		const stats = await getStats();
		console.info('[Cache] Storage reconciliation', stats);
		return stats;
	}

	async function clearAll(): Promise<void> {
		releaseMemory('clear-all');
		clearAnalysisQuizCompletions();
		await Promise.all([
			safely(() => advancedCache.clear(), undefined),
			safely(() => videoCacheService.clearAll(), undefined),
			safely(() => angleImageCache.clearAll(), undefined),
			safely(() => analysisResultCacheService.clearAll(), undefined),
			safely(() => clearAllImageCaches(), undefined),
			safely(() => clearChatImageCache(), undefined),
			safely(() => clearDocumentCopies(), undefined)
		]);
	}

	function start(): () => void {
		if (typeof window === 'undefined' || typeof document === 'undefined' || started) return () => {};
		started = true;
		const onVisibility = () => {
			if (document.visibilityState === 'hidden') releaseMemory('background');
		};
		const onPageHide = () => releaseMemory('pagehide');
		const onPressure = () => releaseMemory('memory-pressure');
		document.addEventListener('visibilitychange', onVisibility);
		window.addEventListener('pagehide', onPageHide);
		window.addEventListener(MEMORY_PRESSURE_EVENT, onPressure);
		let timer: ReturnType<typeof setTimeout> | null = setTimeout(() => {
			timer = null;
			void cleanupStorage();
		}, RECONCILE_AFTER_MS);
		return () => {
			if (timer) clearTimeout(timer);
			document.removeEventListener('visibilitychange', onVisibility);
			window.removeEventListener('pagehide', onPageHide);
			window.removeEventListener(MEMORY_PRESSURE_EVENT, onPressure);
			releaseMemory('shutdown');
			started = false;
		};
	}

	return { start, releaseMemory, cleanupStorage, clearAll, getStats };
}

export const appCacheCoordinator = createCoordinator();
