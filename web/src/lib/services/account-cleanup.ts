// The data layer's part of the account clean-up that runs on every sign-in and
// sign-out, step by step in this order. The session service runs each step,
// logs a failed one ("Failed to clear {step} during {reason}:") and goes on.
import { advancedCache } from '$lib/cache/advanced-cache';
import { Collections, offlineDb } from '$lib/offline/offline-db';
import { coreDataStore } from '$lib/stores/core-data-store';
import { clearAccountFileCaches } from './file-caches';
import { clearAllImageCaches, userImageStore } from './image-store';

export interface CleanupStep {
	step: string;
	run: () => unknown;
}

export const dataLayerCleanupSteps: readonly CleanupStep[] = [
	// Queued uploads and kept videos carry their owner and stay.
	{ step: 'offline snapshots', run: () => offlineDb.clearAllExcept(Collections.VIDEO_UPLOADS, Collections.KEPT_VIDEOS) },
	{ step: 'core data store', run: () => coreDataStore.reset() },
	{ step: 'cache', run: () => advancedCache.clear() },
	{ step: 'image caches', run: () => clearAllImageCaches() },
	{ step: 'user image', run: () => userImageStore.reset() },
	// Downloaded analysis files belong to the account too.
	{ step: 'file caches', run: () => clearAccountFileCaches() }
];

/** Runs every step; a failure is logged and the next step still runs. */
export async function clearDataLayerForAccountChange(reason: string): Promise<void> {
	for (const { step, run } of dataLayerCleanupSteps) {
		try {
			await run();
		} catch (error) {
			console.error(`Failed to clear ${step} during ${reason}:`, error);
		}
	}
}
