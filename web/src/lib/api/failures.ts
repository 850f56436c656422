// What a failed request may show the user. Transport texts of the HTTP plugin
// ("error sending request for url (…): …"), host command texts ("invalid args
// `request` for command …") and server texts that are not the API's error
// shape are written for developers: they go to the log and the error report,
// and the user reads the network failure or the screen's own failure text.
//
//   const res = await sendRequest(`${API_BASE}/register`, init);   // NetworkError when no reply came
//   toast.error(userMessageFor(error, tr('auth.accountCreationFailed')));
import { fetch as hostFetch, type HttpInit } from '$lib/host/http';
import { t } from '$lib/i18n';
import { reportClientError } from './error-reporter';

/** The catalogue key of the network failure, and its English text. */
export const NETWORK_FAILURE_KEY = 'errors.network';
const NETWORK_FAILURE_ENGLISH = 'Network error. Please check your connection.';

function networkText(): string {
	try {
		const text = t(NETWORK_FAILURE_KEY);
		return text && text !== NETWORK_FAILURE_KEY ? text : NETWORK_FAILURE_ENGLISH;
	} catch {
		// The catalogue is not loaded yet (a failure during the page's own start).
		return NETWORK_FAILURE_ENGLISH;
	}
}

/** An error whose message is written for the user and may be shown as it is. */
export class UserFacingError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'UserFacingError';
	}
}

/** No reply came: no connection, a refused address, a dropped exchange. */
export class NetworkError extends UserFacingError {
	/** The transport's own text: for the log and the error report only. */
	readonly detail: string;

	constructor(detail: unknown) {
		super(networkText());
		this.name = 'NetworkError';
		this.detail = detail instanceof Error ? detail.message : String(detail);
	}
}

/** True for a failure that means no reply came (also one the host mapped, see host-request). */
export function isNetworkFailure(error: unknown): boolean {
	return error instanceof NetworkError || (error as { networkFailure?: unknown } | null)?.networkFailure === true;
}

function isAbort(error: unknown): boolean {
	return (error as { name?: unknown } | null)?.name === 'AbortError';
}

/**
 * The HTTP plugin's fetch; a failure to get any reply becomes a NetworkError
 * (its own text logged). An abort stays the caller's AbortError.
 */
export async function sendRequest(url: string, init: HttpInit = {}): Promise<Response> {
	try {
		return await hostFetch(url, init);
	} catch (error) {
		if (isAbort(error)) throw error;
		console.warn(`Request could not be sent (${init.method ?? 'GET'} ${url.split('?')[0]}):`, error);
		throw new NetworkError(error);
	}
}

function rawText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (error instanceof Error) return `${error.name}: ${error.message}`;
	try {
		return JSON.stringify(error) ?? String(error);
	} catch {
		return String(error);
	}
}

/** Whether the error's message was written for the user (or is the API's own message). */
function isShowable(error: unknown): error is Error {
	if (!(error instanceof Error) || !error.message) return false;
	if (error instanceof UserFacingError || isNetworkFailure(error)) return true;
	const e = error as Error & { userFacing?: unknown };
	if (e.userFacing === true) return true;
	// The session's own errors and the API's replies carry texts of their own.
	return ['ApiClientError', 'AccountChangedError', 'AuthSessionExpiredError', 'EmailVerificationError'].includes(
		error.name
	);
}

/**
 * The text a screen shows for a failure: the error's own message when it was
 * written for the user, else `fallback`. A withheld text goes to the log and
 * the error report (with `source`), never to the screen.
 */
export function userMessageFor(error: unknown, fallback: string, source = 'frontend'): string {
	if (isShowable(error)) return error.message;
	const raw = rawText(error);
	console.error("Failure shown as the screen's own text:", raw);
	const stack = error instanceof Error ? error.stack : undefined;
	void reportClientError(raw, { source, level: 'warning', ...(stack ? { stack } : {}) });
	return fallback;
}
