// Clearing everything the page keeps on the device (the settings page's
// "Clear Cache"), and the count of what is still waiting to be sent, which the
// page asks about before clearing would drop it.
import { belongsToCurrentUser, syncQueue } from '$lib/offline/sync-queue';
import { USER_STORAGE_KEY } from '$lib/services/session/state.svelte';
import { appCacheCoordinator as pageCacheCoordinator } from './cache-coordinator';
import { FLOW_OUTBOX_KEY, MODEL_FAILURE_OUTBOX_KEY, QUIZ_OUTBOX_KEY } from '$lib/telemetry/analysis-funnel';
import { formatNumber } from '$lib/utils/locale-format';
import { appPreferences } from './signed-in-links';
import { isVideoWaitingToSend, videoQueue } from './upload-queue-contract';

/** Local-storage outboxes of reports that wait for a send. */
export const OUTBOX_KEYS = [FLOW_OUTBOX_KEY, QUIZ_OUTBOX_KEY, MODEL_FAILURE_OUTBOX_KEY] as const;

export interface CacheCoordinator {
	getStats(): Promise<{ disk: { total: number; budget: number } }>;
	clearAll(): Promise<void>;
}

let coordinator: CacheCoordinator = pageCacheCoordinator;

export const appCacheCoordinator: CacheCoordinator = {
	getStats: () => coordinator.getStats(),
	clearAll: () => coordinator.clearAll()
};

/** Hands in another coordinator (tests). */
export function provideCacheCoordinator(next: CacheCoordinator): void {
	coordinator = next;
}

export interface UnsentItems {
	/** Offline changes of the signed-in user in the change queue. */
	changes: number;
	/** Videos queued, uploading or waiting for a retry. */
	videos: number;
	/** Entries of the local-storage outboxes. */
	reports: number;
	total: number;
}

function outboxLength(key: string): number {
	try {
		const value: unknown = JSON.parse(localStorage.getItem(key) ?? '[]');
		return Array.isArray(value) ? value.length : 0;
	} catch {
		return 0;
	}
}

/** What clearing the device's data would lose before it reaches the back end. */
export async function countUnsentItems(): Promise<UnsentItems> {
	let changes = 0;
	try {
		changes = (await syncQueue.getQueue()).filter(belongsToCurrentUser).length;
	} catch (error) {
		console.warn('Could not read the change queue:', error);
	}
	const videos = videoQueue().getQueue().filter(isVideoWaitingToSend).length;
	const reports = OUTBOX_KEYS.reduce((sum, key) => sum + outboxLength(key), 0);
	return { changes, videos, reports, total: changes + videos + reports };
}

/** Megabytes with at most one decimal in the page language's number format: "150 MB", "1,6 MB". */
export function formatMegabytes(bytes: number, language: string | null): string {
	return `${formatNumber(bytes / 1048576, language, { maximumFractionDigits: 1 })} MB`;
}

/**
 * Removes every cache, the preferences, local storage but the session's
 * profile, session storage and the web view's Cache Storage. Throws at the
 * first failure; what was cleared before stays cleared.
 */
export async function clearLocalData(afterCaches?: () => void): Promise<void> {
	await appCacheCoordinator.clearAll();
	afterCaches?.();
	await appPreferences.reset();
	const keys: string[] = [];
	for (let i = 0; i < localStorage.length; i++) {
		const key = localStorage.key(i);
		if (key !== null && key !== USER_STORAGE_KEY) keys.push(key);
	}
	for (const key of keys) localStorage.removeItem(key);
	sessionStorage.clear();
	if (typeof caches !== 'undefined') {
		const names = await caches.keys();
		await Promise.all(names.map((name) => caches.delete(name)));
	}
}
