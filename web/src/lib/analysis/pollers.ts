// Following analyses on the back end by polling, all through the host
// (`host_api_request`, authorised GET): the progress of one analysis, and the
// page-wide watch of whether the user has an analysis running.
import { hostApiRequest } from '$lib/api';
import { apiPath } from '$lib/api/api-path';

export interface AnalysisProgress {
	/** "completed" and "failed" end it; "processing" is running; anything else is waiting. */
	status: string;
	progress?: number;
	progressMessage?: string;
	estimatedSecondsRemaining?: number | null;
}

export interface ActiveAnalysisCheck {
	hasActive: boolean;
	recentlyCompletedId?: string | null;
	recentlyCompletedStatus?: string | null;
}

export interface ActiveAnalysisChange {
	isActive: boolean;
	completedAnalysisId?: string;
	completedStatus?: string;
}

export const PROGRESS_POLL_INTERVAL_MS = 4_000;
export const PROGRESS_POLL_LIMIT_MS = 900_000;
export const ACTIVE_POLL_INTERVAL_MS = 10_000;
export const PROGRESS_TIMEOUT_MESSAGE = 'Analysis timeout: Exceeded 15 minutes';

/** The path of one analysis's endpoint; the id is one path segment whatever it holds. */
export function analysisPath(analysisId: string, rest = ''): string {
	return apiPath`/analyses/${analysisId}` + rest;
}

export function fetchAnalysisProgress(analysisId: string): Promise<AnalysisProgress> {
	return hostApiRequest<AnalysisProgress>(analysisPath(analysisId, '/progress'));
}

/** The name the start workflow uses for the same request. */
export const getAnalysisProgress = fetchAnalysisProgress;

export function checkActiveAnalyses(): Promise<ActiveAnalysisCheck> {
	return hostApiRequest<ActiveAnalysisCheck>('/analyses/active/check');
}

function messageOf(error: unknown, fallback: string): string {
	return error instanceof Error ? error.message : fallback;
}

/**
 * Polls the progress of one analysis every 4 s (one request at a time, the
 * first at once) for at most 15 minutes; returns the stop function. An answer
 * that arrives after the stop is dropped.
 */
export function pollAnalysisProgress(
	analysisId: string,
	onProgress: (answer: AnalysisProgress, percent: number | undefined) => void,
	onComplete: (answer: AnalysisProgress) => void,
	onError: (message: string) => void
): () => void {
	let stopped = false;
	let timer: ReturnType<typeof setTimeout> | null = null;
	const start = Date.now();

	const stop = () => {
		stopped = true;
		if (timer !== null) clearTimeout(timer);
		timer = null;
	};
	const next = () => {
		if (!stopped) timer = setTimeout(() => void tick(), PROGRESS_POLL_INTERVAL_MS);
	};

	async function tick(): Promise<void> {
		timer = null;
		if (stopped) return;
		if (Date.now() - start > PROGRESS_POLL_LIMIT_MS) {
			stop();
			onError(PROGRESS_TIMEOUT_MESSAGE);
			return;
		}
		let answer: AnalysisProgress;
		try {
			answer = await fetchAnalysisProgress(analysisId);
		} catch (error) {
			console.error('Error polling analysis progress', error);
			onError(messageOf(error, 'Failed to get analysis progress'));
			next();
			return;
		}
		if (stopped) return;
		onProgress(answer, answer?.progress);
		if (answer?.status === 'completed' || answer?.status === 'failed') {
			stop();
			onProgress(answer, answer.status === 'completed' ? 100 : 0);
			onComplete(answer);
			return;
		}
		next();
	}

	void tick();
	return stop;
}

type ChangeCallback = (change: ActiveAnalysisChange) => void;

/** The page's one watch of active analyses, every 10 s while it has subscribers. */
export class ActiveAnalysisPoller {
	callbacks: ChangeCallback[] = [];
	isPolling = false;
	pollInterval = ACTIVE_POLL_INTERVAL_MS;
	hasActiveAnalyses = false;
	lastCompletedId: string | null = null;
	#timer: ReturnType<typeof setInterval> | null = null;

	subscribe(callback: ChangeCallback): () => void {
		this.callbacks.push(callback);
		if (this.callbacks.length === 1 && !this.isPolling) this.startPolling();
		let removed = false;
		return () => {
			if (removed) return;
			removed = true;
			const at = this.callbacks.indexOf(callback);
			if (at >= 0) this.callbacks.splice(at, 1);
			if (this.callbacks.length === 0) this.stopPolling();
		};
	}

	startPolling(): void {
		if (this.isPolling) return;
		this.isPolling = true;
		void this.checkForActiveAnalyses();
		this.#timer = setInterval(() => void this.checkForActiveAnalyses(), this.pollInterval);
	}

	stopPolling(): void {
		if (!this.isPolling) return;
		this.isPolling = false;
		if (this.#timer !== null) clearInterval(this.#timer);
		this.#timer = null;
	}

	/** One check; subscribers hear of a change of the active state or a completion not seen before. */
	async checkForActiveAnalyses(): Promise<void> {
		let answer: ActiveAnalysisCheck;
		try {
			answer = await checkActiveAnalyses();
		} catch (error) {
			console.error('Error checking for active analyses', error);
			return;
		}
		const hasActive = answer?.hasActive === true;
		const completedId = answer?.recentlyCompletedId || null;
		const changed = hasActive !== this.hasActiveAnalyses;
		const fresh = completedId !== null && completedId !== this.lastCompletedId;
		if (!changed && !fresh) return;
		this.hasActiveAnalyses = hasActive;
		if (completedId !== null) this.lastCompletedId = completedId;
		const change: ActiveAnalysisChange = { isActive: hasActive };
		if (fresh) {
			change.completedAnalysisId = completedId;
			change.completedStatus = answer.recentlyCompletedStatus ?? undefined;
		}
		for (const callback of [...this.callbacks]) {
			try {
				callback(change);
			} catch (error) {
				console.error('Error in status change callback', error);
			}
		}
		if (!hasActive) this.stopPolling();
	}

	/** Adopts the back end's current answer without telling anyone. */
	async syncState(): Promise<void> {
		try {
			const answer = await checkActiveAnalyses();
			this.hasActiveAnalyses = answer?.hasActive === true;
			if (answer?.recentlyCompletedId) this.lastCompletedId = answer.recentlyCompletedId;
		} catch (error) {
			console.error('Error syncing poller state:', error);
		}
	}

	/** One check now, with notification, whether polling or not. */
	forceCheckActiveAnalyses(): Promise<void> {
		return this.checkForActiveAnalyses();
	}
}

export const activeAnalysisPoller = new ActiveAnalysisPoller();
