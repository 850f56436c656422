// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else.
//
// Until the session service lands this module holds small stand-ins with the
// same names and meaning (account generation counter, the signed-in user id).
export const API_BASE_URL = 'http://localhost:7071/api';

export class AccountChangedError extends Error {
	readonly code = 'ACCOUNT_CHANGED';
	constructor() {
		super('The account changed while the request was running.');
		this.name = 'AccountChangedError';
	}
}

let generation = 0;
let inTransition = false;
let userId: string | null = null;
let token: string | null = null;

export function currentAccountGeneration(): number {
	return generation;
}

export function isAccountGenerationCurrent(g: number): boolean {
	return g === generation && !inTransition;
}

export function assertAccountGeneration(g: number): void {
	if (!isAccountGenerationCurrent(g)) throw new AccountChangedError();
}

export function assertSameAccountGeneration(g: number): void {
	if (g !== generation) throw new AccountChangedError();
}

export function beginAccountChange(): void {
	generation += 1;
	inTransition = true;
}

export function completeAccountChange(): void {
	generation += 1;
	inTransition = false;
}

export function getCurrentUserId(): string | null {
	return userId;
}

export function getToken(): string | null {
	return token;
}

export async function getValidAuthToken(): Promise<string | null> {
	return token;
}

/** Stand-in for the session's sign-in: the user and token the data layer sees. */
export function setSessionUser(id: string | null, accessToken: string | null = id ? `token-${id}` : null): void {
	userId = id;
	token = accessToken;
}

/** The two outside endpoints of the reachability probe (blob store and Google's token service roots). */
export const INTERNET_PROBE_URLS = ['http://127.0.0.1:10000/', 'http://localhost:7071/'];

/** Host request errors: the status and message read from the host's error text. */
function hostError(text: string): Error & { status?: number; data?: unknown } {
	const status = /status\s+(\d{3})/i.exec(text)?.[1] ?? /API error\s+(\d{3})/i.exec(text)?.[1];
	const colon = text.indexOf(':');
	let data: unknown;
	let message = colon >= 0 ? text.slice(colon + 1).trim() : text;
	try {
		data = JSON.parse(message);
		const m = (data as { message?: unknown; error?: unknown } | null)?.message ?? (data as { error?: unknown })?.error;
		if (typeof m === 'string') message = m;
	} catch {
		// not JSON: the text after the colon
	}
	return Object.assign(new Error(message || text), { status: status ? Number(status) : undefined, data });
}

export async function hostApiRequest<T = unknown>(
	endpoint: string,
	options: { method?: string; body?: unknown; requiresAuth?: boolean } = {}
): Promise<T> {
	const { method = 'GET', body = null, requiresAuth = true } = options;
	const g = currentAccountGeneration();
	if (requiresAuth) assertAccountGeneration(g);
	const { invoke } = await import('$lib/host');
	try {
		const answer = await invoke<T>('host_api_request', {
			request: { apiBaseUrl: API_BASE_URL, endpoint, method, body, requiresAuth }
		});
		if (requiresAuth) assertAccountGeneration(g);
		return answer;
	} catch (error) {
		if (requiresAuth) assertAccountGeneration(g);
		throw typeof error === 'string' ? hostError(error) : error;
	}
}

export async function hostUploadAnalysisVideo<T = unknown>(item: {
	id: string;
	localVideoPath?: string;
	fileName?: string;
	horseId?: string;
	direction?: string;
	gait?: string;
	fps?: number;
}): Promise<T> {
	const { invoke } = await import('$lib/host');
	try {
		return await invoke<T>('host_upload_analysis_video', {
			request: {
				apiBaseUrl: API_BASE_URL,
				localVideoPath: item.localVideoPath,
				fileName: item.fileName,
				clientUploadId: item.id,
				horseId: item.horseId,
				direction: item.direction,
				gait: item.gait,
				fps: item.fps
			}
		});
	} catch (error) {
		throw typeof error === 'string' ? hostError(error) : error;
	}
}

/** The blob store's origin (signed downloads). */
export const BLOB_ORIGIN = 'http://127.0.0.1:10000';

export interface ApiResponse<T = unknown> {
	data: T;
	status: number;
	etag: string | null;
	headers: Headers;
	notModified: boolean;
}

export class ApiClientError extends Error {
	constructor(
		message: string,
		readonly status: number,
		readonly body: unknown = null
	) {
		super(message);
		this.name = 'ApiClientError';
	}
}

export async function apiRequest<T = unknown>(
	path: string,
	options: { method?: string; body?: unknown; headers?: Record<string, string>; requiresAuth?: boolean } = {}
): Promise<ApiResponse<T>> {
	const { fetch } = await import('$lib/host/http');
	const { method = 'GET', body, headers = {}, requiresAuth = true } = options;
	const g = currentAccountGeneration();
	if (requiresAuth) assertAccountGeneration(g);
	const sent: Record<string, string> = { ...headers };
	if (body !== undefined) sent['Content-Type'] = 'application/json';
	sent.Accept = 'application/json';
	if (requiresAuth) {
		if (!token) throw new Error('Authentication required');
		sent.Authorization = `Bearer ${token}`;
	}
	const response = await fetch(`${API_BASE_URL}${path}`, {
		method,
		headers: sent,
		body: body === undefined || method === 'GET' ? undefined : JSON.stringify(body)
	});
	if (requiresAuth) assertAccountGeneration(g);
	const etag = response.headers.get('etag');
	if (response.status === 304) return { data: null as T, status: 304, etag, headers: response.headers, notModified: true };
	const text = await response.text();
	let data: unknown = {};
	try {
		data = text ? JSON.parse(text) : {};
	} catch {
		data = { message: text };
	}
	if (response.status < 200 || response.status > 299) {
		const m = (data as { message?: unknown })?.message;
		throw new ApiClientError(typeof m === 'string' ? m : response.statusText, response.status, data);
	}
	return { data: data as T, status: response.status, etag, headers: response.headers, notModified: false };
}

export async function apiRequestData<T = unknown>(
	path: string,
	options: Parameters<typeof apiRequest>[1] = {}
): Promise<T> {
	const { data } = await apiRequest<T>(path, options);
	return (data ?? {}) as T;
}

export async function getAppHeaders(): Promise<Record<string, string>> {
	return {};
}
