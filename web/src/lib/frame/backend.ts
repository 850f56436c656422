// What the page frame (telemetry, updates, the route guard) uses of the API
// client and the session service, in one place. Until those modules are part
// of the page these are thin stand-ins with the same names and shapes; each
// becomes a re-export of the real module.
import settings from '../../../../config/build-settings.json';
import { getVersion } from '$lib/host/app';
import { invoke } from '$lib/host';
import { platform as osPlatform, version as osVersion } from '$lib/host/os';

export interface PlatformInfo {
	platform: string;
	osVersion: string;
	appVersion: string;
}

/** The back-end API base of the test profile (the API client brings the chosen profile). */
export const API_BASE_URL: string = `${settings.profiles.test.backend_origin}/api`;

let platformInfo: Promise<PlatformInfo> | null = null;

export function getPlatformInfo(): Promise<PlatformInfo> {
	platformInfo ??= (async () => {
		const info: PlatformInfo = { platform: 'desktop', osVersion: '', appVersion: '' };
		try {
			const name = await osPlatform();
			info.platform = name === 'linux' ? 'desktop-linux' : `desktop-${name}`;
			info.osVersion = await osVersion();
		} catch {
			// Defaults stand.
		}
		try {
			info.appVersion = await getVersion();
		} catch {
			// Defaults stand.
		}
		return info;
	})();
	return platformInfo;
}

export function newCorrelationId(prefix = 'web'): string {
	return globalThis.crypto?.randomUUID?.() ?? `${prefix}-${Date.now().toString(16)}`;
}

/** The in-memory access token; the session service owns it. */
export function getToken(): string | null {
	return null;
}

// The session service is part of the page: the route guard reads the real state.
export { authSessionStatus, currentUser, initializeAuth } from '$lib/services/session';
export type { AuthSessionStatus } from '$lib/services/session';

/** GET/POST… on the API base through the host's request proxy; resolves with the JSON reply. */
export async function apiRequestData<T = unknown>(
	path: string,
	options: { method?: string; body?: unknown; requiresAuth?: boolean } = {}
): Promise<T> {
	return invoke<T>('host_api_request', {
		request: {
			apiBaseUrl: API_BASE_URL,
			endpoint: path,
			method: options.method ?? 'GET',
			body: options.body ?? null,
			requiresAuth: options.requiresAuth ?? true
		}
	});
}

export function reportClientError(
	message: string,
	options: { source?: string; level?: 'error' | 'warning'; stack?: string } = {}
): void {
	void message;
	void options;
}

export function recordBreadcrumb(text: string): void {
	void text;
}

export function installErrorReporter(): () => void {
	return () => {};
}
