// Which failed uploads may pass by waiting, and how long to wait before the
// next attempt. Pure rules: the queue, the analysis start and their tests use
// the same functions.
import { isRecord } from '$lib/api/guards';
import { backoffDelay } from '$lib/utils/backoff';

/** Slice size of `writeBrowserFileToAppData`. */
export const VIDEO_WRITE_SLICE_BYTES = 4_194_304;
/** First back-off step. */
export const VIDEO_RETRY_BASE_MS = 15_000;
/** Largest exponent of the back-off. */
export const VIDEO_RETRY_MAX_EXPONENT = 16;
/** Cap of the back-off before the jitter. */
export const VIDEO_RETRY_MAX_MS = 1_800_000;
export const VIDEO_RETRY_JITTER_MIN = 0.8;
export const VIDEO_RETRY_JITTER_SPAN = 0.4;
/** Least wait after a failure with status 401 or 409. */
export const VIDEO_RETRY_CONFLICT_MS = 60_000;
/** Cap of a wait that the server asks for. */
export const VIDEO_RETRY_AFTER_MAX_MS = 86_400_000;

/**
 * Failures no wait can mend. The first six are the host's own texts (a copy it
 * may not or cannot read — its one text for missing, not a regular file or not
 * allowed —, a missing or empty file, a session of another size, a wrongly
 * described block, an unusable upload URL); the others come from the back end.
 */
export const PERMANENT_UPLOAD_PHRASES = [
	'input path is not a file the user chose',
	'video file not found',
	'video file is empty',
	'different video size',
	'invalid video block',
	'invalid direct upload url',
	'only mp4',
	'file is too large',
	'file too large',
	'horse not found',
	'different video',
	'can no longer accept',
	'upload session was cancelled',
	'can no longer be completed'
] as const;

export const PERMANENT_UPLOAD_STATUSES = [400, 403, 404, 413, 422] as const;

/** The verdict on one failed attempt. */
export type VideoUploadErrorClass =
	{ kind: 'permanent'; message: string } | { kind: 'transient'; message: string; retryAfterMs: number };

function messageOf(error: unknown): string {
	if (error === undefined || error === null) return 'Unknown upload error';
	if (error instanceof Error) return error.message;
	if (typeof error === 'string') return error;
	if (isRecord(error) && typeof error.message === 'string') return error.message;
	return String(error);
}

function numberOf(value: unknown): number | undefined {
	if (value === undefined || value === null || value === '') return undefined;
	const n = Number(value);
	return Number.isNaN(n) ? undefined : n;
}

/**
 * The host's text as it came, when the error carries it. The page's reading of
 * host failures keeps only the part after the first colon as the message, so
 * "Video file not found at '…': No such file" would lose its phrase there.
 */
function hostTextOf(error: unknown): string {
	return isRecord(error) && typeof error.hostText === 'string' ? error.hostText : '';
}

export function classifyVideoUploadError(error: unknown): VideoUploadErrorClass {
	const message = messageOf(error);
	const status = isRecord(error) ? numberOf(error.status) : undefined;
	const data = isRecord(error) && isRecord(error.data) ? error.data : undefined;
	const wait = data ? (numberOf(data.retryAfterSeconds) ?? numberOf(data.retry_after_seconds)) : undefined;

	const texts = [message.toLowerCase(), hostTextOf(error).toLowerCase()];
	const phrase = PERMANENT_UPLOAD_PHRASES.some((p) => texts.some((t) => t.includes(p)));
	if (phrase || (status !== undefined && (PERMANENT_UPLOAD_STATUSES as readonly number[]).includes(status))) {
		return { kind: 'permanent', message };
	}
	const least = status === 409 || status === 401 ? VIDEO_RETRY_CONFLICT_MS : 0;
	const asked =
		wait !== undefined && Number.isFinite(wait) && wait > 0 ? Math.min(wait * 1000, VIDEO_RETRY_AFTER_MAX_MS) : 0;
	return { kind: 'transient', message, retryAfterMs: Math.max(least, asked) };
}

/** Epoch milliseconds of the next attempt after `retries` failed ones. */
export function calculateVideoRetryAt(
	retries: number,
	now: number,
	retryAfterMs = 0,
	random: () => number = Math.random
): number {
	const exponent = Number.isFinite(retries)
		? Math.min(VIDEO_RETRY_MAX_EXPONENT, Math.max(0, Math.floor(retries) - 1))
		: 0;
	const base = backoffDelay(exponent, VIDEO_RETRY_BASE_MS, VIDEO_RETRY_MAX_MS);
	const delay = Math.round(base * (VIDEO_RETRY_JITTER_MIN + random() * VIDEO_RETRY_JITTER_SPAN));
	return now + Math.max(delay, retryAfterMs);
}
