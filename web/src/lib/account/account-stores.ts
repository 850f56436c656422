// The page-wide stores an account owns, as the session service sees them: a
// small contract per store. The page's wiring (src/lib/wiring.ts) hands the
// whole set over once, and the session's reset clears them through
// ACCOUNT_RESET_STEPS, the one list of what an account change clears and in
// which order; every step has its store, so none is forgotten.

/** The state of the analysis being started (upload state). */
export interface AnalysisStateStore {
	/** Synchronous: back to idle, polling stopped. */
	clearAllStates(): void;
}

export interface NotificationResetStore {
	resetForAccountChange(): void | Promise<void>;
}

/** The persistent upload queue. */
export interface VideoUploadQueue {
	/** Synchronous: forgets the active user; persisted items stay. */
	suspend(): void;
	/** Fails with "Cannot activate the video queue without a user ID." for an empty id. */
	activateForUser(userId: string, options: { claimUnownedLegacyItems: boolean }): Promise<void>;
}

export interface OfflineSnapshotStore {
	/** Deletes every offline row outside the given collections (checks the generation itself). */
	clearAllExcept(...collections: string[]): Promise<void>;
}

export interface CoreDataResetStore {
	/** Synchronous: drops loads in flight and empties the lists. */
	reset(): void;
}

export interface CacheOptions {
	ttl?: number;
	forceRefresh?: boolean;
	tags?: string[];
	priority?: string;
}

/** The memory and disk cache, keyed per account. */
export interface AccountCache {
	withCache<T>(key: string, fetch: () => Promise<T>, options?: CacheOptions): Promise<T>;
	delete(key: string): Promise<void>;
	/** With a tag: that tag's entries; without: everything. Never throws. */
	clear(tag?: string): Promise<void>;
}

export interface ImageCaches {
	/** Deletes the cached profile and horse pictures; never fails. */
	clearAllImageCaches(): Promise<void>;
}

export interface UserImageResetStore {
	/** Synchronous: no picture address, refresh trigger 0. */
	reset(): void;
}

/** The account's currency choice as the page holds it in memory. */
export interface CurrencyResetStore {
	/** Synchronous: nothing chosen; the next load reads the new account's choice. */
	reset(): void;
}

/** Downloaded analysis files and document copies of the account. */
export interface AccountFileCopies {
	clearAccountFiles(): Promise<void>;
}

export interface AccountStores {
	analysisStore: AnalysisStateStore;
	notificationStore: NotificationResetStore;
	videoQueue: VideoUploadQueue;
	offlineDb: OfflineSnapshotStore;
	coreDataStore: CoreDataResetStore;
	advancedCache: AccountCache;
	imageCaches: ImageCaches;
	userImageStore: UserImageResetStore;
	accountFiles: AccountFileCopies;
	currencyStore: CurrencyResetStore;
}

export type AccountStoreName = keyof AccountStores;

/** Collections whose rows survive every account change (queued uploads, kept videos). */
export const KEPT_COLLECTIONS = ['video_uploads', 'kept_videos'] as const;

export interface AccountResetStep {
	/** The step's name in the log line "Failed to clear {step} during {reason}:". */
	step: string;
	store: AccountStoreName;
	run(stores: AccountStores): void | Promise<void>;
}

/** What an account change clears, in this order. */
export const ACCOUNT_RESET_STEPS: readonly AccountResetStep[] = [
	{ step: 'analysis state', store: 'analysisStore', run: (s) => s.analysisStore.clearAllStates() },
	{ step: 'notifications', store: 'notificationStore', run: (s) => s.notificationStore.resetForAccountChange() },
	{ step: 'video upload queue', store: 'videoQueue', run: (s) => s.videoQueue.suspend() },
	{ step: 'offline snapshots', store: 'offlineDb', run: (s) => s.offlineDb.clearAllExcept(...KEPT_COLLECTIONS) },
	{ step: 'in-memory core data', store: 'coreDataStore', run: (s) => s.coreDataStore.reset() },
	{ step: 'advanced cache', store: 'advancedCache', run: (s) => s.advancedCache.clear() },
	{ step: 'image cache', store: 'imageCaches', run: (s) => s.imageCaches.clearAllImageCaches() },
	{ step: 'user image state', store: 'userImageStore', run: (s) => s.userImageStore.reset() },
	{ step: 'downloaded files', store: 'accountFiles', run: (s) => s.accountFiles.clearAccountFiles() },
	{ step: 'currency choice', store: 'currencyStore', run: (s) => s.currencyStore.reset() }
];

let stores: AccountStores | null = null;

export function provideAccountStores(next: AccountStores): void {
	stores = next;
}

/** Runs every step in order, each to its end; a failing step is logged and the next one runs. */
export async function clearAccountStores(reason: string): Promise<void> {
	if (!stores) throw new Error('The account stores are not joined to the session yet.');
	for (const step of ACCOUNT_RESET_STEPS) {
		try {
			await step.run(stores);
		} catch (error) {
			console.error(`Failed to clear ${step.step} during ${reason}:`, error);
		}
	}
}
