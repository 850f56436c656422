// What the notification centre asks of the data layer when a finished analysis
// arrives: the caches to clear, the invalidation bus, and the shared "toasted
// already" guard. One small seam, so suites can watch the calls.
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { shouldToastAnalysis } from './toasted-analyses';
import { revalidateResources } from '$lib/offline/invalidation';

export interface NotificationDataLinks {
	/** Removes one cache entry; may fail (the caller ignores it). */
	deleteCacheEntry(key: string): Promise<void>;
	/** Removes every cache entry stored with the tag. */
	clearCacheTag(tag: string): Promise<void>;
	/** Tells the open views to read these resources again and fetch them anew. */
	revalidateResources(...resources: ('horses' | 'analyses')[]): void;
	/** False when this analysis was toasted within the last five minutes; records it otherwise. */
	shouldToastAnalysis(analysisId: string): boolean;
}

const dataLayer: NotificationDataLinks = {
	deleteCacheEntry: (key) => advancedCache.delete(key),
	clearCacheTag: (tag) => advancedCache.clear(tag),
	revalidateResources,
	shouldToastAnalysis
};

let links: NotificationDataLinks = dataLayer;

/** Tests only: replace some links (null: the data layer again). */
export function provideNotificationDataLinks(next: Partial<NotificationDataLinks> | null): void {
	links = { ...dataLayer, ...(next ?? {}) };
}

export function dataLinks(): NotificationDataLinks {
	return links;
}

export { CacheKeys };
