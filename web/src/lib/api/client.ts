// The page's road to the back end: one request function over the host's HTTP
// plugin that adds the application headers, a correlation identifier and the
// bearer token, refreshes the session once on 401, answers 304 as "not
// modified" and turns failed replies into ApiClientError.
//
//   const { data, etag, notModified } = await apiRequest('/horses', { headers: { 'If-None-Match': etag } });
//   const horse = await apiRequestData<Horse>('/horses', { method: 'POST', body: { name } });
import { API_BASE } from '$lib/config';
import { assertAccountGeneration, currentAccountGeneration } from '$lib/account/account-generation';
import { hasDotSegment, INVALID_IDENTIFIER } from './api-path';
import { authorizationFor } from './authorized';
import { isNonEmptyString, isRecord } from './guards';
import { reportClientError } from './error-reporter';
import { sendRequest } from './failures';
import { appHeaders, newCorrelationId } from './platform';
import { sessionAccess } from './session-access';
import { withRequestLimit } from './request-limit';

export interface ApiRequestOptions {
	method?: string;
	/** A JSON value, or form data (sent as multipart, encoded by the HTTP layer). */
	body?: unknown;
	headers?: Record<string, string>;
	/** Default true. */
	requiresAuth?: boolean;
	/** Set only on the one retry after a refresh. */
	authRetryAttempted?: boolean;
	/** A new one is made when absent. */
	correlationId?: string;
	/** How long the exchange may take (default `PAGE_REQUEST_LIMIT_MS`; form bodies: the host's limit). */
	limitMs?: number;
}

export interface ApiResponse<T = unknown> {
	/** The parsed reply; an empty object for an empty reply; null for 304. */
	data: T;
	status: number;
	etag: string | null;
	headers: Headers;
	notModified: boolean;
}

export const DEFAULT_ERROR_MESSAGE = "We couldn't complete the request. Please try again.";

/** Failures the caller expects and shows; they are not reported. */
const EXPECTED_CODES = new Set([
	'BAD_REQUEST',
	'INVALID_REQUEST',
	'VALIDATION_ERROR',
	'DUPLICATE_ENTRY',
	'EMAIL_ALREADY_EXISTS',
	'USERNAME_ALREADY_EXISTS',
	'INVALID_CREDENTIALS',
	'EMAIL_NOT_VERIFIED',
	'RATE_LIMIT_EXCEEDED'
]);
const EXPECTED_STATUSES = new Set([401, 403, 404, 409]);
const PAGE_LIKE = /<\s*(!doctype|html|head|body|title)\b/i;

export interface ApiClientErrorFields {
	status: number;
	statusText: string;
	code?: string;
	validationErrors?: Record<string, string[]>;
	correlationId?: string;
	body: unknown;
}

// The fields come from the interface of the same name (declaration merging).
// eslint-disable-next-line @typescript-eslint/no-empty-object-type, @typescript-eslint/no-unsafe-declaration-merging
export interface ApiClientError extends ApiClientErrorFields {}

// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class ApiClientError extends Error {
	constructor(message: string, fields: ApiClientErrorFields) {
		super(message);
		this.name = 'ApiClientError';
		this.status = fields.status;
		this.statusText = fields.statusText;
		if (fields.code !== undefined) this.code = fields.code;
		if (fields.validationErrors !== undefined) this.validationErrors = fields.validationErrors;
		this.correlationId = fields.correlationId;
		this.body = fields.body;
	}
}

export function isApiClientError(value: unknown): value is ApiClientError {
	return value instanceof ApiClientError;
}

/** Text that reads like an HTML page rather than a message. */
export function looksLikePage(text: string): boolean {
	const trimmed = text.trim();
	return trimmed.length > 300 || PAGE_LIKE.test(trimmed);
}

// Only the API's error shape (a JSON object with a message) speaks to the user:
// a text body (a stack trace, a proxy's page, "NullReferenceException at …")
// gets the caller's fallback and stays in `body` for the log and the report.
function errorMessageOf(body: unknown, fallback: string): string {
	if (!isRecord(body)) return fallback;
	if (isNonEmptyString(body.message)) return body.message.trim();
	if (isNonEmptyString(body.error)) {
		if (body.error.trim().toLowerCase() === 'validation failed' && typeof body.details === 'string') {
			return body.details.trim() || fallback;
		}
		return body.error.trim();
	}
	if (isNonEmptyString(body.details)) return body.details.trim();
	return fallback;
}

function validationErrorsOf(body: unknown): Record<string, string[]> | undefined {
	if (!isRecord(body) || !isRecord(body.validationErrors)) return undefined;
	const out: Record<string, string[]> = {};
	for (const [field, value] of Object.entries(body.validationErrors)) {
		if (Array.isArray(value)) {
			const texts = value.filter((v): v is string => typeof v === 'string');
			if (texts.length > 0) out[field] = texts;
		} else if (typeof value === 'string') {
			out[field] = [value];
		}
	}
	return Object.keys(out).length > 0 ? out : undefined;
}

/**
 * How much of a failed reply's body is read: enough for the API's error
 * document, which is all an error shows or reports. The rest is never fetched,
 * so a proxy's multi-megabyte error page costs no more than a short one.
 */
export const ERROR_BODY_LIMIT_BYTES = 8192;

/** The first `limit` bytes of the body as text; the stream is cancelled past them. */
export async function readBodyPrefix(
	response: Response,
	limit = ERROR_BODY_LIMIT_BYTES
): Promise<{ text: string; cut: boolean }> {
	const reader = response.body?.getReader();
	if (!reader) return { text: '', cut: false };
	const chunks: Uint8Array[] = [];
	let size = 0;
	let cut = false;
	try {
		while (size < limit) {
			const { done, value } = await reader.read();
			if (done) break;
			chunks.push(value);
			size += value.byteLength;
		}
		cut = size >= limit;
	} finally {
		if (cut) await reader.cancel().catch(() => {});
		else reader.releaseLock();
	}
	const bytes = new Uint8Array(Math.min(size, limit));
	let at = 0;
	for (const chunk of chunks) {
		const part = chunk.subarray(0, bytes.length - at);
		bytes.set(part, at);
		at += part.length;
		if (at >= bytes.length) break;
	}
	return { text: new TextDecoder().decode(bytes), cut };
}

/** Builds the error of a failed reply; reads no more of its body than an error needs. */
export async function parseApiError(
	response: Response,
	fallbackMessage: string,
	requestCorrelationId?: string
): Promise<ApiClientError> {
	let body: unknown = null;
	try {
		const { text } = await readBodyPrefix(response);
		if (text.trim() !== '') {
			try {
				body = JSON.parse(text);
			} catch {
				body = text;
			}
		}
	} catch {
		body = null;
	}
	const headerId = response.headers.get('x-correlation-id');
	const bodyId = isRecord(body) && typeof body.correlationId === 'string' ? body.correlationId : undefined;
	return new ApiClientError(errorMessageOf(body, fallbackMessage), {
		status: response.status,
		statusText: response.statusText,
		code: isRecord(body) && typeof body.code === 'string' ? body.code : undefined,
		validationErrors: validationErrorsOf(body),
		correlationId: headerId ?? bodyId ?? requestCorrelationId,
		body
	});
}

function isFormData(body: unknown): body is FormData {
	return typeof FormData !== 'undefined' && body instanceof FormData;
}

const SUCCESS_WORDS = ['success', 'updated', 'complete', 'done'];

async function readSuccessBody(response: Response): Promise<unknown> {
	const type = response.headers.get('content-type') ?? '';
	try {
		const text = await response.text();
		if (text.trim() === '') return {};
		if (type.includes('application/json')) return JSON.parse(text);
		try {
			return JSON.parse(text);
		} catch {
			const lower = text.trim().toLowerCase();
			if (SUCCESS_WORDS.some((w) => lower.includes(w))) return { message: text.trim() };
			console.error('Server returned non-JSON response:', text.slice(0, 200));
			throw new Error(`Server returned non-JSON response: ${text.slice(0, 100)}...`);
		}
	} catch (error) {
		console.error('Response parsing failed', { contentType: type, error });
		if (error instanceof Error && error.message) throw new Error(`Response parsing failed: ${error.message}`);
		throw new Error('Unknown response parsing error');
	}
}

function isExpectedFailure(error: ApiClientError): boolean {
	if (error.status >= 500) return false;
	return EXPECTED_STATUSES.has(error.status) || (error.code !== undefined && EXPECTED_CODES.has(error.code));
}

function setHeader(headers: Record<string, string>, name: string, value: string): void {
	for (const key of Object.keys(headers)) if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
	headers[name] = value;
}

export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<ApiResponse<T>> {
	// Also a stored path (the change queue's): none names another endpoint by "..".
	if (hasDotSegment(path)) throw new Error(INVALID_IDENTIFIER);
	const method = options.method ?? 'GET';
	const requiresAuth = options.requiresAuth !== false;
	const generation = currentAccountGeneration();
	const checkpoint = () => {
		if (requiresAuth) assertAccountGeneration(generation);
	};
	checkpoint();

	const correlationId = options.correlationId ?? newCorrelationId();
	const formBody = isFormData(options.body);
	const headers: Record<string, string> = { ...(await appHeaders()) };
	for (const [name, value] of Object.entries(options.headers ?? {})) setHeader(headers, name, value);
	setHeader(headers, 'X-Correlation-ID', correlationId);
	if (!formBody) {
		setHeader(headers, 'Content-Type', 'application/json');
		setHeader(headers, 'Accept', 'application/json');
	}
	let sentToken: string | null = null;
	if (requiresAuth) {
		sentToken = await sessionAccess().getValidAuthToken();
		if (!sentToken) throw new Error('Authentication required');
		setHeader(headers, 'Authorization', authorizationFor(sentToken));
	}

	let body: BodyInit | undefined;
	if (options.body !== undefined && options.body !== null && method.toUpperCase() !== 'GET') {
		body = formBody ? (options.body as FormData) : JSON.stringify(options.body);
	}

	// Form bodies (photos, documents) may take longer to send than a screen waits for a reply.
	const exchange = async (signal?: AbortSignal): Promise<ApiResponse<T>> => {
		checkpoint();
		// A request that got no reply fails with NetworkError (the transport's text is logged).
		const response = await sendRequest(`${API_BASE}${path}`, { method, headers, body, signal });
		checkpoint();

		if (response.status === 401 && requiresAuth && !options.authRetryAttempted) {
			// A 401 for a token that a concurrent refresh has already replaced needs no
			// refresh of its own: requests that meet 401 together share one.
			const current = sessionAccess().getToken();
			const token = current && current !== sentToken ? current : await sessionAccess().refreshCurrentSession();
			checkpoint();
			if (token) {
				await response.body?.cancel().catch(() => {});
				return apiRequest<T>(path, { ...options, authRetryAttempted: true, correlationId });
			}
		}

		if (response.status === 304) {
			await response.body?.cancel().catch(() => {});
			return {
				data: null as T,
				status: 304,
				etag: response.headers.get('etag'),
				headers: response.headers,
				notModified: true
			};
		}

		if (response.status < 200 || response.status > 299) {
			const errorId = response.headers.get('x-correlation-id') ?? correlationId;
			const error = await parseApiError(response, DEFAULT_ERROR_MESSAGE, errorId);
			const code = error.code ?? 'none';
			if (isExpectedFailure(error)) {
				console.debug(`API request returned ${error.status} (${path}, code ${code})`);
			} else {
				console.error(`API request failed (${error.status}, correlation ${error.correlationId}, code ${code})`);
				// A reply outside the API's shape is reported with its own text, which the user never sees.
				const reported = typeof error.body === 'string' && error.body.trim() ? error.body : error.message;
				void reportClientError(reported, {
					endpoint: `${method} ${path}`,
					level: error.status >= 500 ? 'error' : 'warning',
					correlationId: error.correlationId
				});
			}
			throw error;
		}

		const data = (await readSuccessBody(response)) as T;
		checkpoint();
		return {
			data,
			status: response.status,
			etag: response.headers.get('etag'),
			headers: response.headers,
			notModified: false
		};
	};
	return formBody ? exchange() : withRequestLimit(exchange, options.limitMs);
}

/** The reply's data; an empty object for a 304 or an empty reply. */
export async function apiRequestData<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
	const { data } = await apiRequest<T>(path, options);
	return (data ?? {}) as T;
}
