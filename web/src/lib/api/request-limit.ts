// How long a screen waits for the back end. The host's own exchange limit is
// minutes (long enough for uploads); a person looking at a spinner is not, so
// page requests end after this limit with an error the screen can name.
import { t } from '$lib/i18n';
import { UserFacingError } from './failures';

/** The one limit of a page request: the exchange, reply body included. */
export const PAGE_REQUEST_LIMIT_MS = 30_000;
/** For the few requests whose answer is worked out while the user watches it come (the assistant's reply). */
export const LONG_REQUEST_LIMIT_MS = 120_000;

export const REQUEST_TIMEOUT_KEY = 'errors.requestTimedOut';
const REQUEST_TIMEOUT_ENGLISH = 'The server took too long to answer. Please try again.';

function timeoutText(): string {
	try {
		const text = t(REQUEST_TIMEOUT_KEY);
		return text && text !== REQUEST_TIMEOUT_KEY ? text : REQUEST_TIMEOUT_ENGLISH;
	} catch {
		return REQUEST_TIMEOUT_ENGLISH;
	}
}

/** The back end gave no (whole) answer within the limit. */
export class RequestTimeoutError extends UserFacingError {
	constructor(readonly limitMs: number = PAGE_REQUEST_LIMIT_MS) {
		super(timeoutText());
		this.name = 'RequestTimeoutError';
	}
}

export function isRequestTimeout(error: unknown): error is RequestTimeoutError {
	return error instanceof RequestTimeoutError;
}

/**
 * Runs `work` with a signal that aborts after `limitMs`; a failure after the
 * limit becomes a RequestTimeoutError, and so does a `work` that ignores the
 * signal and goes on (its late result is dropped).
 */
export async function withRequestLimit<T>(
	work: (signal: AbortSignal) => Promise<T>,
	limitMs = PAGE_REQUEST_LIMIT_MS
): Promise<T> {
	const controller = new AbortController();
	let timer: ReturnType<typeof setTimeout> | undefined;
	const expired = new Promise<never>((_, reject) => {
		timer = setTimeout(() => {
			const error = new RequestTimeoutError(limitMs);
			controller.abort(error);
			reject(error);
		}, limitMs);
	});
	expired.catch(() => {});
	try {
		return await Promise.race([work(controller.signal), expired]);
	} catch (error) {
		if (controller.signal.aborted) throw controller.signal.reason;
		throw error;
	} finally {
		clearTimeout(timer);
	}
}
