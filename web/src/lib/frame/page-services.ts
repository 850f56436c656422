// The page-wide services of the data layer that the frame starts and shows
// (connectivity, sync, caches, the analysis flow). Each is owned by its own
// module: connectivity, sync, the invalidation bus and the cache coordinator are
// the real ones; the calibration and the analysis flow are stand-ins until their
// modules are part of the page.
import { connectivityView, syncStoreView } from '$lib/connectivity/views.svelte';
import { revalidateResources as revalidateOnBus } from '$lib/stores/invalidation';
import type { ConnectionProblem } from '$lib/utils/connection-diagnosis';

export interface ConnectivityView {
	readonly isOnline: boolean;
	readonly problem: ConnectionProblem | null;
	readonly isChecking: boolean;
	checkConnection(): Promise<void>;
	onReconnect(listener: () => void): () => void;
	init(): () => void;
}

export interface SyncStoreView {
	readonly totalPendingCount: number;
	readonly pendingVideoCount: number;
	readonly failedVideoCount: number;
	readonly nextVideoRetryAt: number | null;
	readonly isBusy: boolean;
	readonly isUploadingVideos: boolean;
	readonly syncErrors: readonly string[];
	readonly hasErrors: boolean;
	init(): void;
	triggerSync(force?: boolean): Promise<void>;
	dismissErrors(): void;
	discardFailedVideos(): Promise<void>;
	cleanup(): void;
}

export const connectivity: ConnectivityView = connectivityView;

export const syncStore: SyncStoreView = syncStoreView;

/** Tells the data views to read these resources again. */
export function revalidateResources(resources: ('horses' | 'analyses')[]): void {
	revalidateOnBus(...resources);
}

/** Loads the joint calibration once per page load; never throws. */
export async function loadJointCalibration(): Promise<void> {}

/** The disk and memory cache coordinator, loaded when the layout mounts. */
export async function loadCacheCoordinator(): Promise<{ start(): () => void }> {
	return (await import('$lib/services/cache-coordinator')).appCacheCoordinator;
}

/** Runs a new analysis for the screens (video path, horse, frames per second). */
export async function AnalyzeVideo(videoPath: string, horse: unknown, fps: number | null): Promise<string | false> {
	void videoPath;
	void horse;
	void fps;
	return false;
}
