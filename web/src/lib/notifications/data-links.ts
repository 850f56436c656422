// What the notification centre asks of the data layer (caches, the invalidation
// bus and the shared "toasted already" guard of finished analyses), as a small
// contract: the data layer provides it when its modules load. Until then
// nothing is cached, so there is nothing to clear, and every analysis toasts.

export interface NotificationDataLinks {
	/** Removes one cache entry; may fail (the caller ignores it). */
	deleteCacheEntry(key: string): Promise<void>;
	/** Removes every cache entry stored with the tag. */
	clearCacheTag(tag: string): Promise<void>;
	/** Tells the open views to read these resources again. */
	revalidateResources(...resources: ('horses' | 'analyses')[]): void;
	/** False when this analysis was toasted within the last five minutes; records it otherwise. */
	shouldToastAnalysis(analysisId: string): boolean;
}

const nothingCached: NotificationDataLinks = {
	deleteCacheEntry: async () => {},
	clearCacheTag: async () => {},
	revalidateResources: () => {},
	shouldToastAnalysis: () => true
};

let links: NotificationDataLinks = nothingCached;

export function provideNotificationDataLinks(next: Partial<NotificationDataLinks> | null): void {
	links = { ...nothingCached, ...(next ?? {}) };
}

export function dataLinks(): NotificationDataLinks {
	return links;
}
