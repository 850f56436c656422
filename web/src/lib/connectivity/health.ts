// Health probes: can the back end be reached, and if not, why not.
import { fetch } from '$lib/host/http';
import { API_BASE_URL, INTERNET_PROBE_URLS } from '$lib/api/session-link';

export type ApiHealth = 'ok' | 'error' | 'timeout';
export type ConnectivityProblem = 'offline' | 'no-internet' | 'api-down' | 'api-slow';

export const API_HEALTH_TIMEOUT_MS = 10000;
export const INTERNET_PROBE_TIMEOUT_MS = 5000;

/** A request that is aborted after `timeoutMs`; the body is never read. */
async function probe(url: string, method: string, timeoutMs: number): Promise<Response> {
	const controller = new AbortController();
	const timer = setTimeout(() => controller.abort(), timeoutMs);
	try {
		const response = await fetch(url, { method, cache: 'no-store', signal: controller.signal });
		// Free the host's side of the body at once; only the status matters.
		void response.body?.cancel().catch(() => {});
		return response;
	} finally {
		clearTimeout(timer);
	}
}

function isAbort(error: unknown): boolean {
	return (error as { name?: string } | null)?.name === 'AbortError';
}

export async function checkApi(timeoutMs = API_HEALTH_TIMEOUT_MS): Promise<ApiHealth> {
	try {
		const response = await probe(`${API_BASE_URL}/health`, 'GET', timeoutMs);
		return response.status >= 500 ? 'error' : 'ok';
	} catch (error) {
		return isAbort(error) ? 'timeout' : 'error';
	}
}

/** True as soon as either outside endpoint gives any HTTP answer. */
export function internetWorks(timeoutMs = INTERNET_PROBE_TIMEOUT_MS): Promise<boolean> {
	return new Promise((resolve) => {
		let failed = 0;
		for (const url of INTERNET_PROBE_URLS) {
			probe(url, 'HEAD', timeoutMs).then(
				() => resolve(true),
				() => {
					failed += 1;
					if (failed === INTERNET_PROBE_URLS.length) resolve(false);
				}
			);
		}
	});
}

/** True only when the web view has the system's online flag and it says offline. */
export function deviceOffline(): boolean {
	return typeof navigator !== 'undefined' && typeof navigator.onLine === 'boolean' && navigator.onLine === false;
}

export async function explainApiFailure(
	health: Exclude<ApiHealth, 'ok'>,
	probeTimeoutMs = INTERNET_PROBE_TIMEOUT_MS
): Promise<ConnectivityProblem> {
	if (deviceOffline()) return 'offline';
	if (await internetWorks(probeTimeoutMs)) return health === 'timeout' ? 'api-slow' : 'api-down';
	return 'no-internet';
}

export async function diagnoseConnection(
	apiTimeoutMs = API_HEALTH_TIMEOUT_MS,
	probeTimeoutMs = INTERNET_PROBE_TIMEOUT_MS
): Promise<ConnectivityProblem | null> {
	if (deviceOffline()) return 'offline';
	const health = await checkApi(apiTimeoutMs);
	return health === 'ok' ? null : explainApiFailure(health, probeTimeoutMs);
}
