// What the frame, the session and the account screens use of services that
// are not built yet, as types; each implementation lands with its own feature
// and satisfies these. Services already on the page (connectivity, the sync
// store, the offline store, the caches, the core data store, the upload
// queue's contract) are used from their own modules.
import type { AnalysisStateStore } from '$lib/stores/account-stores';

// ---- data services and horse records ---------------------------------------------------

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

/** What `appCacheCoordinator.getStats` reports, in bytes. */
export interface CacheUsage {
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
	getStats(): Promise<CacheUsage>;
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

/** `flushAnalysisFlows`: posts the waiting funnel summaries; never throws. */
export type FlushAnalysisFlows = (closing: boolean) => Promise<void>;

// ---- analysis results -----------------------------------------------------------------

/** `loadJointCalibration`: once per page load; never throws. */
export type LoadJointCalibration = () => Promise<void>;

export type Gait = 'trot' | 'walk' | 'canter' | 'gallop' | 'unknown';
export type FindingLevel = 'none' | 'watch' | 'detected';
