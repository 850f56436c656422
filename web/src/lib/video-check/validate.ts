// The page's entry to the on-device check: the host call, the no-progress
// watchdog that counts visible time only, the diagnostic log lines, and the
// registry that lets a second scan of the same video join the running one.
import { Channel, invoke } from '$lib/host';
import { platform } from '$lib/host/os';
import { buildCheckReport, type CheckFrameEvent } from './engine';
import type { CheckReport, FrameValidationResult, InferenceProgress } from './report';
import { errorText } from '$lib/utils/error-text';

export interface ValidateVideoOptions {
	/** Frames sampled per second of video; the host's default (3.0) when absent. */
	samplesPerSecond?: number;
	/** Upper bound on the sampled frames; the host's default (120) when absent. */
	maxFrames?: number;
	/** Shortest run of frames that can form a pass (3). */
	minPassFrames?: number;
	/** Net travel in frame widths below which a pass is static (0.2). */
	minPassTravel?: number;
	/** Fraction of frames done, 0 to 1. */
	onProgress?: (fraction: number) => void;
	onFrame?: (event: CheckFrameEvent) => void;
}

/** Motion probes the page asks for per check. */
export const MOTION_PROBES = 24;
/** Frames of a whole-video scan. */
export const SCAN_MAX_FRAMES = 180;
export const WATCHDOG_BUDGET_MS = 90_000;
export const WATCHDOG_ERROR = 'No progress from inference after 90 s — ORT may be hung loading the model';

const LOG_PREFIX = '[Velmora validation]';
let logBase: number | null = null;

/** One diagnostic line, timed from the start of the latest `runVideoCheck`. */
export function validationLog(text: string): void {
	const ms = logBase === null ? 0 : Date.now() - logBase;
	console.log(LOG_PREFIX, `[+${ms}ms] ${text}`);
}

function fileName(path: string): string {
	const parts = path.split(/[\\/]/);
	return parts[parts.length - 1] ?? path;
}

/** Checks a local video on the device and builds its report; rejects with the host's error text. */
export async function validateVideo(path: string, options: ValidateVideoOptions = {}): Promise<CheckReport> {
	const onProgress = new Channel<InferenceProgress>((message) => {
		if (options.onProgress && message && message.total > 0) options.onProgress(message.current / message.total);
	});
	const result = await invoke<FrameValidationResult>('validate_video_frames', {
		path,
		opts: {
			samplesPerSecond: options.samplesPerSecond ?? null,
			maxFrames: options.maxFrames ?? null,
			inputSize: null,
			scoreThreshold: null,
			motionProbes: MOTION_PROBES
		},
		onProgress
	});
	const appearance = await import('./appearance');
	return buildCheckReport(result, options, appearance);
}

function pageHidden(): boolean {
	return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/**
 * The editor's check: the platform's sampling rate, a 90 s watchdog until the
 * first progress message (paused while the page is hidden), whole percents
 * to `onProgress`, and log lines. A check that loses to the watchdog keeps
 * running on the host; its result is dropped.
 */
export async function runVideoCheck(
	path: string,
	options: { maxFrames?: number; onProgress?: (percent: number) => void } = {}
): Promise<CheckReport> {
	logBase = Date.now();
	validationLog(`Start | file: ${fileName(path)}`);
	let samplesPerSecond: number | undefined;
	try {
		const name = await platform();
		validationLog(`Platform: ${name}`);
		if (name === 'ios' || name === 'android') {
			samplesPerSecond = 2;
			validationLog('Mobile → sps=2');
		}
	} catch (error) {
		validationLog(`Platform detection failed: ${errorText(error)}`);
	}
	validationLog(`invoke validate_video_frames (sps=${samplesPerSecond ?? 'default'})`);

	let progressSeen = false;
	let timer: ReturnType<typeof setTimeout> | null = null;
	let budget = WATCHDOG_BUDGET_MS;
	let armedAt = 0;
	let fire: (error: Error) => void = () => {};
	const watchdog = new Promise<never>((_, reject) => {
		fire = reject;
	});
	const stopTimer = () => {
		if (timer !== null) clearTimeout(timer);
		timer = null;
	};
	const arm = () => {
		if (progressSeen || timer !== null || pageHidden()) return;
		armedAt = Date.now();
		timer = setTimeout(() => {
			timer = null;
			if (!progressSeen) fire(new Error(WATCHDOG_ERROR));
		}, budget);
	};
	const onVisibility = () => {
		if (pageHidden()) {
			if (timer === null) return;
			stopTimer();
			budget = Math.max(0, budget - (Date.now() - armedAt));
			validationLog(`Watchdog paused (app in background), ${Math.round(budget / 1000)} s left`);
		} else {
			arm();
		}
	};
	let listening = false;
	const stopListening = () => {
		if (listening) document.removeEventListener('visibilitychange', onVisibility);
		listening = false;
	};

	arm();
	if (typeof document !== 'undefined') {
		document.addEventListener('visibilitychange', onVisibility);
		listening = true;
	}

	let lastLogged: number | null = null;
	const check = validateVideo(path, {
		samplesPerSecond,
		maxFrames: options.maxFrames,
		onProgress: (fraction) => {
			if (!progressSeen) {
				progressSeen = true;
				stopTimer();
				stopListening();
			}
			const percent = Math.round(fraction * 100);
			options.onProgress?.(percent);
			if (lastLogged === null || percent >= lastLogged + 10) {
				validationLog(`Progress: ${percent}%`);
				lastLogged = percent;
			}
		}
	});
	// A result that arrives after the watchdog fired is dropped without a trace.
	check.catch(() => {});

	try {
		const report = await Promise.race([check, watchdog]);
		validationLog(`Resolved | passes: ${report.passes.length} warnings: ${report.warnings.length}`);
		return report;
	} catch (error) {
		console.error('[VideoEditor] validation failed', error);
		validationLog(`FAILED: ${errorText(error)}`);
		throw error;
	} finally {
		stopTimer();
		stopListening();
		validationLog('Done');
	}
}

/** A whole-video scan in progress. */
export interface RunningScan {
	promise: Promise<CheckReport>;
	/** Last percent. */
	progress: number;
	listeners: Set<(percent: number) => void>;
}

/** Running whole-video scans by video path. */
export const runningScans = new Map<string, RunningScan>();

/**
 * Scans a whole video (180 frames), or joins the scan of the same path that
 * is already running; every caller receives the same report.
 */
export function scanWholeVideo(path: string, onProgress?: (percent: number) => void): Promise<CheckReport> {
	const running = runningScans.get(path);
	if (running) {
		if (running.progress > 0) validationLog(`Joined a running scan of this file at ${running.progress}%`);
		if (onProgress) running.listeners.add(onProgress);
		const leave = () => {
			if (onProgress) running.listeners.delete(onProgress);
		};
		return running.promise.then(
			(report) => {
				leave();
				return report;
			},
			(error: unknown) => {
				leave();
				throw error;
			}
		);
	}
	const entry: RunningScan = { promise: Promise.resolve(null as never), progress: 0, listeners: new Set() };
	if (onProgress) entry.listeners.add(onProgress);
	entry.promise = runVideoCheck(path, {
		maxFrames: SCAN_MAX_FRAMES,
		onProgress: (percent) => {
			entry.progress = percent;
			for (const listener of [...entry.listeners]) listener(percent);
		}
	});
	runningScans.set(path, entry);
	const settle = () => {
		if (runningScans.get(path) === entry) runningScans.delete(path);
	};
	entry.promise.then(settle, settle);
	return entry.promise;
}
