// The second road to the back end: through the host's `host_api_request` and
// `host_upload_analysis_video`, with the one mapping of the host's error texts
// into page errors.
import { API_BASE } from '$lib/config';
import { invoke } from '$lib/host';
import { assertAccountGeneration, currentAccountGeneration } from '$lib/account/account-generation';
import { hasDotSegment, INVALID_IDENTIFIER } from './api-path';
import { looksLikePage } from './client';
import { NetworkError } from './failures';
import { isRecord } from './guards';
import { withRequestLimit } from './request-limit';

// Texts of the host for a request that got no reply: "API request failed: <the
// client's reason>" (no status), and the refresh's "Token refresh request failed: …".
const HOST_TRANSPORT_TEXT = /^(?:AUTH_TRANSIENT:\s*)?(?:API request failed|Token refresh request failed):/i;

/** The codes the host puts before its sign-in failures ("AUTH_TRANSIENT: …"). */
export const HOST_AUTH_CODES = ['AUTH_REQUIRED', 'AUTH_TRANSIENT', 'AUTH_SESSION_EXPIRED'] as const;
export type HostAuthCode = (typeof HOST_AUTH_CODES)[number];

/** A host failure text read as an error: the message, and what the text held. */
export class HostRequestError extends Error {
	/** The HTTP status the text names ("status 503", "API error 404"). */
	status?: number;
	/** The JSON after the first colon, when it parsed (and is not empty-ish). */
	data?: unknown;
	/** The sign-in code the text began with. */
	code?: HostAuthCode;
	/** The host's text as it came. */
	hostText: string;
	/** No reply came from the back end (the message is then the network failure's). */
	networkFailure?: boolean;
	/** The message may be shown: the back end's own, a sign-in sentence, or the network failure. */
	userFacing?: boolean;

	constructor(message: string, hostText: string) {
		super(message);
		this.name = 'HostRequestError';
		this.hostText = hostText;
	}
}

/** Reads a host failure text into a HostRequestError. */
export function parseHostError(text: string): HostRequestError {
	const statusMatch = /status\s+(\d+)/i.exec(text) ?? /API error\s+(\d+)/i.exec(text);
	const status = statusMatch ? Number(statusMatch[1]) : undefined;
	const colon = text.indexOf(':');
	const detail = colon >= 0 ? text.slice(colon + 1).trim() : '';

	let message = text;
	let data: unknown;
	let parsed = false;
	if (detail !== '') {
		try {
			data = JSON.parse(detail);
			parsed = true;
		} catch {
			message = detail;
		}
		if (parsed) {
			if (isRecord(data) && typeof data.message === 'string') message = data.message;
			else if (isRecord(data) && typeof data.error === 'string') message = data.error;
		}
	}
	if (message.trim().length > 300 || looksLikePage(message)) {
		message = status === undefined ? 'Server error' : `Server error ${status}`;
	}

	const network = status === undefined && HOST_TRANSPORT_TEXT.test(text);
	const error = new HostRequestError(network ? new NetworkError(text).message : message, text);
	if (status !== undefined) error.status = status;
	if (parsed && data) error.data = data;
	const code = HOST_AUTH_CODES.find((c) => text.startsWith(`${c}:`) || text === c);
	if (code) error.code = code;
	if (network) error.networkFailure = true;
	// Other host texts ("invalid args …", file paths) are for the log: screens show their own.
	if (network || code || (parsed && isRecord(data))) error.userFacing = true;
	return error;
}

/** The names other parts of the page use for the same mapping. */
export const hostErrorToApiError = parseHostError;
export const mapHostError = parseHostError;

/** A text rejection becomes a HostRequestError; anything else passes unchanged. */
function mapRejection(error: unknown): unknown {
	return typeof error === 'string' ? parseHostError(error) : error;
}

export interface HostApiRequestOptions {
	method?: string;
	body?: unknown;
	requiresAuth?: boolean;
}

/** The host's JSON result: the reply's value, {} for an empty reply, {message} for text. */
export async function hostApiRequest<T = unknown>(endpoint: string, options: HostApiRequestOptions = {}): Promise<T> {
	// Also a stored endpoint (the change queue's): none names another endpoint by "..".
	if (hasDotSegment(endpoint)) throw new Error(INVALID_IDENTIFIER);
	const requiresAuth = options.requiresAuth ?? true;
	const generation = currentAccountGeneration();
	if (requiresAuth) assertAccountGeneration(generation);
	let result: T;
	try {
		// The host cannot be asked to stop; past the limit its late answer is dropped.
		result = await withRequestLimit(() =>
			invoke<T>('host_api_request', {
				request: {
					apiBaseUrl: API_BASE,
					endpoint,
					method: options.method ?? 'GET',
					body: options.body ?? null,
					requiresAuth
				}
			})
		);
	} catch (error) {
		throw mapRejection(error);
	}
	if (requiresAuth) assertAccountGeneration(generation);
	return result;
}

/** An upload-queue item as the host's upload needs it. */
export interface UploadQueueItem {
	id: string;
	localVideoPath: string;
	fileName: string;
	horseId: string;
	direction: string;
	gait: string;
	fps?: number | null;
}

/**
 * Asks the host to stop the upload of that queue item (its video is being
 * deleted): no further block is sent and the upload is never completed, so the
 * back end holds no half video. True when an upload of that id was running.
 */
export async function hostCancelAnalysisUpload(clientUploadId: string): Promise<boolean> {
	const answer = await invoke<{ cancelled?: boolean }>('cancel_analysis_upload', { clientUploadId });
	return answer?.cancelled === true;
}

export async function hostUploadAnalysisVideo<T = unknown>(item: UploadQueueItem): Promise<T> {
	try {
		return await invoke<T>('host_upload_analysis_video', {
			request: {
				apiBaseUrl: API_BASE,
				localVideoPath: item.localVideoPath,
				fileName: item.fileName,
				clientUploadId: item.id,
				horseId: item.horseId,
				direction: item.direction,
				gait: item.gait,
				fps: item.fps ?? null
			}
		});
	} catch (error) {
		throw mapRejection(error);
	}
}
