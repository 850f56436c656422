// What the frame, the session and the account screens use of the data
// services, the video tools, the analysis upload and the results, as types.
// Each implementation lands with its own feature and satisfies these; the
// stores that an account change clears are in $lib/stores/account-stores.
import type {
	AccountCache,
	AnalysisStateStore,
	CoreDataResetStore,
	OfflineSnapshotStore,
	UserImageResetStore,
	VideoUploadQueue
} from '$lib/stores/account-stores';

// ---- data services, offline store and horse records ---------------------------------

export type ConnectionProblem = 'offline' | 'no-internet' | 'api-down' | 'api-slow';

/** `diagnoseConnection`: null when the back end is reachable; never throws. */
export type DiagnoseConnection = (apiTimeoutMs?: number, probeTimeoutMs?: number) => Promise<ConnectionProblem | null>;

/** `connectivity`: the page's connectivity monitor. */
export interface ConnectivityMonitor {
	readonly isOnline: boolean;
	readonly problem: ConnectionProblem | null;
	readonly lastChecked: number;
	readonly isChecking: boolean;
	checkConnection(): Promise<void>;
	/** Returns the function that removes the listener. */
	onReconnect(listener: () => void | Promise<void>): () => void;
	/** Starts the monitor; returns the function that stops it. */
	init(): () => void;
}

/** `syncStore`: the sync orchestrator, as the frame reads it. */
export interface SyncStore {
	readonly totalPendingCount: number;
	readonly pendingVideoCount: number;
	readonly failedVideoCount: number;
	readonly nextVideoRetryAt: number | null;
	readonly isBusy: boolean;
	readonly isUploadingVideos: boolean;
	readonly syncErrors: string[];
	readonly hasErrors: boolean;
	init(): void;
	triggerSync(force?: boolean): Promise<void>;
	dismissErrors(): void;
	discardFailedVideos(): Promise<void>;
	cleanup(): void;
}

export interface HorseRecord {
	horseId: string;
	name: string;
	isShared?: boolean;
	createdAt?: string;
	breed?: string;
	age?: number;
	color?: string;
	gender?: string;
	ownerId?: string;
}

export interface AnalysisSummary {
	analysisId: string;
	horseId: string;
	horseName?: string;
	status: string;
	createdAt?: string;
	gait?: string;
	anomalies?: unknown[];
	anomaliesDetected?: number;
	findingLevel?: string;
}

export type CoreResource = 'horses' | 'analyses';

/** `coreDataStore`: the snapshot of the user's horses and recent analyses. */
export interface CoreDataStore extends CoreDataResetStore {
	readonly horses: HorseRecord[];
	readonly analyses: AnalysisSummary[];
	readonly hydrated: boolean;
	start(): () => void;
	ensure(resources?: CoreResource[]): Promise<void>;
	refresh(resources?: CoreResource[], force?: boolean): Promise<void>;
}

export interface CacheStats {
	memory: Record<string, number>;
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

/** `appCacheCoordinator`. */
export interface AppCacheCoordinator {
	start(): () => void;
	getStats(): Promise<CacheStats>;
	clearAll(): Promise<void>;
}

export interface CurrencyOption {
	code: string;
	label: string;
}

/** `currencyStore`: the currency of expenses. */
export interface CurrencyStore {
	readonly current: string;
	readonly options: { common: CurrencyOption[]; others: CurrencyOption[] };
	load(): Promise<void>;
	set(code: string): Promise<void>;
}

export interface HorseOfTheWeek {
	horseName?: string;
	horseImagePath?: string;
	breed?: string;
	age?: number;
	color?: string;
	gender?: string;
	[field: string]: unknown;
}

/** `horseOfTheWeekApi`. */
export interface HorseOfTheWeekApi {
	getCurrent(useCache?: boolean): Promise<HorseOfTheWeek | null>;
	select(choice: { horseId: string; weekStartDate: string; notes?: string }): Promise<{ weekNumber?: number; [field: string]: unknown }>;
}

/** The data services' stores as the session and the frame see them. */
export type { AccountCache, OfflineSnapshotStore, UserImageResetStore };

// ---- video capture and editing ------------------------------------------------------

/** `keptVideos`, as the signed-in layout uses it once when it mounts. */
export interface KeptVideos {
	/** Removes files of the kept-videos folder that no record names; never fails. */
	pruneOrphanFiles(): Promise<void>;
}

// ---- analysis upload ------------------------------------------------------------------

/** `AnalyzeVideo`: the analysis identifier when the back end created one, else false. */
export type AnalyzeVideo = (localVideoPath: string, horse: HorseRecord, fps: number | null) => Promise<string | false>;

/** The page-context entry the root layout provides under the key "AnalyzeVideo". */
export interface AnalyzeVideoContext {
	AnalyzeVideo: AnalyzeVideo;
}

export interface AnalysisStore extends AnalysisStateStore {
	readonly analyzing: boolean;
}

export type AnalysisBusyDialogState =
	| { kind: 'running'; analysisId?: string }
	| { kind: 'unsent'; hasLocalVideo: boolean; analyses: AnalysisSummary[]; analysis?: AnalysisSummary };

export type { VideoUploadQueue };

/** `flushAnalysisFlows`: posts the waiting funnel summaries; never throws. */
export type FlushAnalysisFlows = (closing: boolean) => Promise<void>;

// ---- analysis results -----------------------------------------------------------------

/** `loadJointCalibration`: once per page load; never throws. */
export type LoadJointCalibration = () => Promise<void>;

export type Gait = 'trot' | 'walk' | 'canter' | 'gallop' | 'unknown';
export type FindingLevel = 'none' | 'watch' | 'detected';
