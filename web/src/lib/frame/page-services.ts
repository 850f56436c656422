// The page-wide services of the data layer that the frame starts and shows
// (connectivity, sync, caches, the analysis flow). Each is owned by its own
// module; until that module is part of the page the frame uses the stand-in
// here, which keeps the frame quiet: always online, nothing queued.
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

export const connectivity: ConnectivityView = {
	isOnline: true,
	problem: null,
	isChecking: false,
	checkConnection: async () => {},
	onReconnect: () => () => {},
	init: () => () => {}
};

export const syncStore: SyncStoreView = {
	totalPendingCount: 0,
	pendingVideoCount: 0,
	failedVideoCount: 0,
	nextVideoRetryAt: null,
	isBusy: false,
	isUploadingVideos: false,
	syncErrors: [],
	hasErrors: false,
	init: () => {},
	triggerSync: async () => {},
	dismissErrors: () => {},
	discardFailedVideos: async () => {},
	cleanup: () => {}
};

/** Tells the data views to read these resources again. */
export function revalidateResources(resources: ('horses' | 'analyses')[]): void {
	void resources;
}

/** Loads the joint calibration once per page load; never throws. */
export async function loadJointCalibration(): Promise<void> {}

/** The disk and memory cache coordinator, loaded when the layout mounts. */
export async function loadCacheCoordinator(): Promise<{ start(): () => void }> {
	return { start: () => () => {} };
}

/** Runs a new analysis for the screens (video path, horse, frames per second). */
export async function AnalyzeVideo(videoPath: string, horse: unknown, fps: number | null): Promise<string | false> {
	void videoPath;
	void horse;
	void fps;
	return false;
}
