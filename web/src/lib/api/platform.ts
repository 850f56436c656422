// What every request and error report says about where it comes from: the
// platform and version headers, and the correlation identifiers.
import { getVersion } from '$lib/host/app';
import { platform as osPlatform, version as osVersion } from '$lib/host/os';

export interface PlatformInfo {
	platform: string;
	osVersion: string;
	appVersion: string;
}

function hex32(n: number): string {
	return (n >>> 0).toString(16);
}

export function newCorrelationId(prefix = 'web'): string {
	const c = globalThis.crypto as Crypto | undefined;
	if (typeof c?.randomUUID === 'function') return c.randomUUID();
	if (typeof c?.getRandomValues === 'function') {
		const words = c.getRandomValues(new Uint32Array(4));
		return `${prefix}-${Array.from(words, hex32).join('')}`;
	}
	return `${prefix}-${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

const PLATFORM_NAMES: Record<string, string> = {
	windows: 'desktop-windows',
	macos: 'desktop-macos',
	linux: 'desktop-linux',
	ios: 'mobile-ios',
	android: 'mobile-android'
};

let platformInfo: Promise<PlatformInfo> | null = null;

async function computePlatformInfo(): Promise<PlatformInfo> {
	const info: PlatformInfo = { platform: 'desktop', osVersion: '', appVersion: '' };
	try {
		const name = await osPlatform();
		info.platform = PLATFORM_NAMES[name] ?? `desktop-${name}`;
	} catch {
		// stays "desktop"
	}
	try {
		info.osVersion = await osVersion();
	} catch {
		// stays empty
	}
	try {
		info.appVersion = await getVersion();
	} catch {
		// stays empty
	}
	return info;
}

/** Asked once per page life; a failed question keeps its default. */
export function getPlatformInfo(): Promise<PlatformInfo> {
	platformInfo ??= computePlatformInfo();
	return platformInfo;
}

/** Tests only: forget the platform facts. */
export function resetPlatformInfoForTests(): void {
	platformInfo = null;
}

/** `X-App-Platform` and, when the package version is known, `X-App-Version`. */
export async function appHeaders(): Promise<Record<string, string>> {
	try {
		const info = await getPlatformInfo();
		const headers: Record<string, string> = { 'X-App-Platform': info.platform };
		if (info.appVersion) headers['X-App-Version'] = info.appVersion;
		return headers;
	} catch {
		return {};
	}
}

/** The name other parts of the page use for `appHeaders`. */
export const getAppHeaders = appHeaders;
