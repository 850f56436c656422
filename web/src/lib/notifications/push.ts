// Push registration and the app badge. Both exist for the mobile builds only:
// on the desktop the platform is neither "android" nor "ios" and nothing here
// calls the host.
import { apiRequestData } from '$lib/api';
import { invoke } from '$lib/host/core';
import { platform as osPlatform } from '$lib/host/os';
import { errorText } from '$lib/utils/error-text';

const ENABLED_KEY = 'velmora_notifications_enabled';
const DEVICE_KEY = 'velmora_device_id';

let visibilityListener: (() => void) | null = null;

let platformAnswer: Promise<string> | null = null;

/** Asked once per page life. */
function currentPlatform(): Promise<string> {
	platformAnswer ??= osPlatform().catch(() => '');
	return platformAnswer;
}

function pushEnabled(): boolean {
	try {
		return localStorage.getItem(ENABLED_KEY) !== 'false';
	} catch {
		return true;
	}
}

function deviceId(): string {
	let id: string | null = null;
	try {
		id = localStorage.getItem(DEVICE_KEY);
		if (!id) {
			id = crypto.randomUUID();
			localStorage.setItem(DEVICE_KEY, id);
		}
	} catch {
		id ??= crypto.randomUUID();
	}
	return id;
}

async function registerDevice(platform: string): Promise<void> {
	try {
		const reply = await invoke<{ token?: string | null }>('get_fcm_token');
		if (!reply?.token) {
			console.warn('[Push] No FCM token available — device NOT registered');
			return;
		}
		await apiRequestData('/devices/register', {
			method: 'POST',
			body: { deviceId: deviceId(), platform, pushToken: reply.token }
		});
		console.log('[Push] Device registered');
	} catch (error) {
		console.warn('[Push] Failed to register device:', errorText(error));
	}
}

export async function initPushNotifications(): Promise<void> {
	const platform = await currentPlatform();
	if ((platform !== 'android' && platform !== 'ios') || !pushEnabled()) return;
	await registerDevice(platform);
	if (!visibilityListener) {
		visibilityListener = () => {
			if (document.visibilityState === 'visible' && pushEnabled()) void registerDevice(platform);
		};
		document.addEventListener('visibilitychange', visibilityListener);
	}
}

export function stopPushNotifications(): void {
	if (visibilityListener) document.removeEventListener('visibilitychange', visibilityListener);
	visibilityListener = null;
}

// The badge keeps only the latest count and has at most one host call in flight.
let latestCount: number | null = null;
let sending = false;

export function syncNotificationBadge(count: number): void {
	latestCount = Math.max(0, Math.floor(Number.isFinite(count) ? count : 0));
	if (!sending) void drainBadge();
}

async function drainBadge(): Promise<void> {
	sending = true;
	try {
		if ((await currentPlatform()) !== 'ios') {
			latestCount = null;
			return;
		}
		while (latestCount !== null) {
			const count = latestCount;
			latestCount = null;
			try {
				await invoke('set_notification_badge_count', { count });
			} catch (error) {
				console.warn('[Push] Failed to synchronize notification badge:', error);
			}
		}
	} finally {
		sending = false;
	}
}
