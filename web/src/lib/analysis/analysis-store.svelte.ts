// `analysisStore`: the page's one reactive record of the analysis the user has
// started or waits for — upload progress, speed and time left, processing
// progress and message, a video left in the upload queue, the failure to show —
// and the following of that analysis to its end with the pollers, announced by
// a toast and, on the new-analysis page, a move to the result or the failure
// panel.
import { goto } from '$app/navigation';
import { toast } from 'svelte-sonner';
import { currentAccountGeneration, isAccountGenerationCurrent } from '$lib/api';
import { getAnalysesPage, getAnalysis, shouldToastAnalysis } from '$lib/services/analyses';
import { catalogueText, describeAnalysisError } from './error-reasons';
import {
	activeAnalysisPoller,
	checkActiveAnalyses,
	pollAnalysisProgress,
	type ActiveAnalysisChange,
	type AnalysisProgress
} from './pollers';

export interface UploadState {
	/** Uploaded bytes / total bytes, 0 when the total is 0. */
	fraction: number;
	/** Smoothed speed; null until two samples exist. */
	bytesPerSecond: number | null;
	secondsLeft: number | null;
	retrying: boolean;
}

export type ConnectionQuality = 'good' | 'slow' | 'retrying';

export interface AnalysisFailure {
	/** The failure text as received. */
	rawMessage: string;
	/** The same text: readers take the code from it. */
	errorCode: string;
	analysisId?: string;
}

/** What the completion check reads of an analysis. */
export interface AnalysisOutcome {
	analysisId: string;
	status?: string;
	errorMessage?: string | null;
	[field: string]: unknown;
}

export const SLOW_SECONDS_LEFT = 60;
export const SPEED_KEEP = 0.6;
export const SPEED_NEW = 0.4;
export const COMPLETION_DELAY_MS = 500;
export const COMPLETION_ATTEMPTS = 3;
export const COMPLETION_ATTEMPT_TIMEOUT_MS = 15_000;
export const COMPLETION_WAITS_MS = [2_000, 4_000] as const;
export const TOAST_DURATION_MS = 5_000;
export const NEW_ANALYSIS_PATH = '/app/analyses/new';

function onNewAnalysisPage(): boolean {
	return window.location.pathname.startsWith(NEW_ANALYSIS_PATH);
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const limit = new Promise<never>((_, reject) => {
		timer = setTimeout(() => reject(new Error('timeout')), ms);
	});
	return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class AnalysisStore {
	analyzing = $state(false);
	videoUploaded = $state(false);
	progress = $state(0);
	progressMessage = $state('');
	estimatedSecondsRemaining = $state<number | null>(null);
	analysisInProgress = $state(false);
	currentAnalysisId = $state<string | null>(null);
	submittedAnalysisId = $state<string | null>(null);
	isPolling = $state(false);
	analysisFailure = $state<AnalysisFailure | null>(null);
	uploadQueued = $state(false);
	uploadState = $state<UploadState | null>(null);

	connectionQuality: ConnectionQuality = $derived.by(() => {
		const upload = this.uploadState;
		if (!upload) return 'good';
		if (upload.retrying) return 'retrying';
		if (upload.secondsLeft !== null && upload.secondsLeft > SLOW_SECONDS_LEFT) return 'slow';
		return 'good';
	});

	#lastSample: { at: number; bytes: number } | null = null;
	#unsubscribe: (() => void) | null = null;
	#stopProgress: (() => void) | null = null;
	#completionTimer: ReturnType<typeof setTimeout> | null = null;
	/** The tracked analysis whose end is known but whose record could not be read yet. */
	#resultUnknownFor: string | null = null;

	// ---- setters ---------------------------------------------------------------

	setAnalyzing(value: boolean): void {
		this.analyzing = value;
		if (value) {
			this.analysisFailure = null;
			this.uploadQueued = false;
			this.videoUploaded = false;
		} else {
			this.progress = 0;
			this.progressMessage = '';
			this.estimatedSecondsRemaining = null;
		}
	}

	/** Kept within 0..100 and rounded, halves up. */
	setProgress(percent: number, message = ''): void {
		const n = Number.isFinite(percent) ? percent : 0;
		this.progress = Math.floor(Math.min(100, Math.max(0, n)) + 0.5);
		this.progressMessage = message;
	}

	setEstimatedSecondsRemaining(seconds: number | null): void {
		this.estimatedSecondsRemaining = seconds;
	}

	setAnalysisInProgress(value: boolean): void {
		this.analysisInProgress = value;
	}

	setVideoUploaded(value: boolean): void {
		this.videoUploaded = value;
	}

	setSubmittedAnalysisId(id: string | null): void {
		this.submittedAnalysisId = id;
	}

	setCurrentAnalysisId(id: string | null): void {
		this.currentAnalysisId = id;
		if (id) this.startProgressPolling(id);
	}

	/** One upload event: the smoothed speed, the time left and the fraction. */
	setUploadProgress(uploaded: number, total: number, retrying: boolean): void {
		const now = Date.now();
		let speed = this.uploadState?.bytesPerSecond ?? null;
		const last = this.#lastSample;
		if (last && uploaded > last.bytes && now > last.at) {
			const measured = (uploaded - last.bytes) / ((now - last.at) / 1000);
			speed = speed === null ? measured : SPEED_KEEP * speed + SPEED_NEW * measured;
		}
		// A repeated count (a retry notice) keeps the older sample, so the next
		// measurement spans the whole stall.
		if (!last || uploaded !== last.bytes) this.#lastSample = { at: now, bytes: uploaded };
		this.uploadState = {
			fraction: total > 0 ? uploaded / total : 0,
			bytesPerSecond: speed,
			secondsLeft: speed !== null && speed > 0 ? Math.max(0, total - uploaded) / speed : null,
			retrying: retrying === true
		};
	}

	clearUploadProgress(): void {
		this.uploadState = null;
		this.#lastSample = null;
	}

	/** The run is over: nothing shown as running, nothing followed any more. */
	#endRun(): void {
		this.analyzing = false;
		this.progress = 0;
		this.progressMessage = '';
		this.estimatedSecondsRemaining = null;
		this.analysisInProgress = false;
		this.currentAnalysisId = null;
		this.stopPolling();
		this.stopProgressPolling();
	}

	setUploadQueued(): void {
		this.#endRun();
		this.analysisFailure = null;
		this.uploadQueued = true;
		this.clearUploadProgress();
	}

	clearFailure(): void {
		this.analysisFailure = null;
		this.uploadQueued = false;
	}

	clearAllStates(): void {
		this.#endRun();
		this.videoUploaded = false;
		this.submittedAnalysisId = null;
		this.analysisFailure = null;
		this.uploadQueued = false;
		this.clearUploadProgress();
	}

	/**
	 * An analysis whose video the upload queue sent in the background: followed
	 * as if the wizard had sent it (the wizard's queued step moves on to its
	 * progress), unless another run or a failure is on show.
	 */
	followSentAnalysis(id: string): void {
		if (!id || this.analyzing || this.currentAnalysisId !== null || this.analysisFailure) return;
		this.uploadQueued = false;
		this.analyzing = true;
		this.videoUploaded = true;
		this.submittedAnalysisId = id;
		this.analysisInProgress = true;
		this.clearUploadProgress();
		this.setProgress(20, catalogueText('workflow.queued'));
		this.setCurrentAnalysisId(id);
		void this.startPolling();
	}

	/**
	 * The back end reports an analysis running but this page follows none (its
	 * video was sent in the background, or before a restart): the newest
	 * queued or processing one of the list is followed. False when none is listed.
	 */
	async followActiveAnalysis(): Promise<boolean> {
		// A run of this page (sending, or followed already) shows its own progress.
		if (this.currentAnalysisId !== null || this.analyzing) return true;
		let items: { analysisId?: unknown; status?: unknown }[] = [];
		try {
			items = (await getAnalysesPage(1, 10)).items as typeof items;
		} catch (error) {
			console.warn('Could not read the analyses to follow the running one:', error);
			return false;
		}
		const running = items.find((a) => a.status === 'in_queue' || a.status === 'processing');
		if (!running || typeof running.analysisId !== 'string') return false;
		this.followSentAnalysis(running.analysisId);
		return this.currentAnalysisId === running.analysisId;
	}

	// ---- the active-analysis watch ---------------------------------------------

	async startPolling(): Promise<void> {
		const generation = currentAccountGeneration();
		if (this.isPolling) return;
		this.isPolling = true;
		await activeAnalysisPoller.syncState();
		if (!this.isPolling || !isAccountGenerationCurrent(generation)) return;
		this.#unsubscribe = activeAnalysisPoller.subscribe((change) => this.#onActiveChange(change));
	}

	#onActiveChange(change: ActiveAnalysisChange): void {
		if (change.completedAnalysisId) {
			if (this.currentAnalysisId === null && !this.analyzing && this.analysisInProgress) {
				this.currentAnalysisId = change.completedAnalysisId;
			}
			void this.handleAnalysisCompletionOrFailure(change.completedAnalysisId);
		} else if (!change.isActive && this.analysisInProgress && this.currentAnalysisId) {
			console.info('Analysis no longer active on server, resetting state');
			this.clearAllStates();
		}
	}

	stopPolling(): void {
		if (!this.isPolling) return;
		this.isPolling = false;
		this.#unsubscribe?.();
		this.#unsubscribe = null;
	}

	// ---- the tracked analysis's progress ---------------------------------------

	startProgressPolling(id: string): void {
		this.stopProgressPolling();
		this.#stopProgress = pollAnalysisProgress(
			id,
			(answer, percent) => this.#onProgress(id, answer, percent),
			(answer) => this.#onProgressComplete(id, answer),
			(message) => {
				if (message.includes('timeout')) console.warn('Analysis progress polling ended:', message);
				else console.error('Analysis progress polling failed:', message);
			}
		);
	}

	#onProgress(id: string, answer: AnalysisProgress, percent: number | undefined): void {
		if (this.currentAnalysisId !== id || this.#resultUnknownFor === id) return;
		// An answer without a figure leaves the shown one.
		if (typeof percent === 'number') this.progress = percent;
		this.progressMessage = answer?.progressMessage ?? '';
		this.estimatedSecondsRemaining = answer?.estimatedSecondsRemaining ?? null;
	}

	#onProgressComplete(id: string, answer: AnalysisProgress): void {
		if (this.currentAnalysisId !== id) return;
		if (answer.status === 'completed') {
			this.progress = 100;
			if (this.#resultUnknownFor !== id) this.progressMessage = catalogueText('analysis.analysisComplete');
			if (this.#completionTimer !== null) clearTimeout(this.#completionTimer);
			this.#completionTimer = setTimeout(() => {
				this.#completionTimer = null;
				void this.handleAnalysisCompletionOrFailure(id);
			}, COMPLETION_DELAY_MS);
		} else {
			void this.handleAnalysisCompletionOrFailure(id);
		}
	}

	stopProgressPolling(): void {
		if (this.#completionTimer !== null) clearTimeout(this.#completionTimer);
		this.#completionTimer = null;
		this.#stopProgress?.();
		this.#stopProgress = null;
		this.#resultUnknownFor = null;
	}

	// ---- outcomes --------------------------------------------------------------

	/** Reads the ended analysis afresh and settles the store. */
	async handleAnalysisCompletionOrFailure(id: string): Promise<void> {
		const generation = currentAccountGeneration();
		const stillValid = () => isAccountGenerationCurrent(generation) && this.currentAnalysisId === id;
		if (this.currentAnalysisId === null || this.currentAnalysisId !== id) {
			console.debug(`Completion of ${id} ignored: it is not the tracked analysis`);
			return;
		}
		try {
			let record: AnalysisOutcome | null = null;
			for (let attempt = 1; attempt <= COMPLETION_ATTEMPTS && record === null; attempt++) {
				try {
					record = (await withTimeout(getAnalysis(id, false), COMPLETION_ATTEMPT_TIMEOUT_MS)) as AnalysisOutcome;
				} catch (error) {
					console.warn(`Completion check ${attempt}/${COMPLETION_ATTEMPTS} failed for ${id}`, error);
					if (!stillValid()) return;
					const pause = COMPLETION_WAITS_MS[attempt - 1];
					if (pause !== undefined) await wait(pause);
				}
			}
			if (!stillValid()) return;
			if (record === null) {
				this.#resultNotKnownYet(id);
				return;
			}
			if (record.status === 'failed') {
				this.handleAnalysisError(record.errorMessage || 'Analysis failed on server', id);
			} else {
				this.handleAnalysisSuccess({ ...record, analysisId: record.analysisId || id });
			}
		} catch (error) {
			console.error('Failed to check analysis status', error);
			if (stillValid()) this.handleAnalysisError('Failed to check analysis status', id);
		}
	}

	/**
	 * The analysis ended but its record could not be read: that is not a
	 * success yet. The store says so and goes on polling; the next completed
	 * answer runs the check again.
	 */
	#resultNotKnownYet(id: string): void {
		const message = catalogueText('analysis.resultNotKnownYet');
		this.progressMessage = message;
		this.estimatedSecondsRemaining = null;
		const announce = this.#resultUnknownFor !== id;
		this.startProgressPolling(id);
		this.#resultUnknownFor = id;
		if (announce && !onNewAnalysisPage()) toast.info(message, { duration: TOAST_DURATION_MS });
	}

	handleAnalysisError(message: string, analysisId?: string | null): void {
		const id = analysisId || this.currentAnalysisId || undefined;
		const description = describeAnalysisError(catalogueText, message) || catalogueText('analysis.analysisFailedDesc');
		this.#endRun();
		this.analysisFailure = { rawMessage: message, errorCode: message, ...(id ? { analysisId: id } : {}) };
		if (onNewAnalysisPage()) return;
		if (shouldToastAnalysis(id ?? '')) {
			toast.error(catalogueText('analysis.analysisFailedToast'), { description, duration: TOAST_DURATION_MS });
		}
	}

	handleAnalysisSuccess(analysis: AnalysisOutcome): void {
		this.analyzing = false;
		this.currentAnalysisId = null;
		this.analysisInProgress = false;
		this.estimatedSecondsRemaining = null;
		this.analysisFailure = null;
		this.stopPolling();
		this.stopProgressPolling();
		if (shouldToastAnalysis(analysis.analysisId)) {
			const status = catalogueText(
				analysis.status === 'warning' ? 'analysis.completedWithWarnings' : 'analysis.completedSuccessfully'
			);
			toast.success(catalogueText('analysis.analysisCompleted'), {
				description: catalogueText('analysis.analysisCompletedDesc', { status }),
				duration: TOAST_DURATION_MS
			});
		}
		if (onNewAnalysisPage()) void goto(`/app/analyses/${encodeURIComponent(analysis.analysisId)}`);
	}

	/** The back end's active state; a failed check blocks nothing (the creation checks again). */
	async shouldBlockNewAnalysis(): Promise<boolean> {
		try {
			return (await checkActiveAnalyses())?.hasActive === true;
		} catch (error) {
			console.error('Failed to check for an active analysis:', error);
			return false;
		}
	}
}

export const analysisStore = new AnalysisStore();
