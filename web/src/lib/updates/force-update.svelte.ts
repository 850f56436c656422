// The forced update: the back end's lowest supported client version (GET
// /health, `minClientVersion`) against the installed one. An older client is
// blocked by `ForceUpdateOverlay` until it installs the update.
import { getVersion } from '$lib/host/app';
import { apiRequestData } from '$lib/frame/backend';
import { isOlderThan } from './version';

export const FORCE_CHECK_INTERVAL_MS = 1_800_000;

interface HealthReply {
	minClientVersion?: unknown;
}

class ForceUpdateStore {
	updateRequired = $state(false);
	minVersion = $state('0.0.0');
	currentVersion = $state('0.0.0');
	#timer: ReturnType<typeof setInterval> | null = null;

	/** Checks now and every 30 minutes for the life of the page. */
	init = (): void => {
		void this.check();
		this.#timer ??= setInterval(() => void this.check(), FORCE_CHECK_INTERVAL_MS);
	};

	/** Never fails: a failed health request leaves the state as it was. */
	check = async (): Promise<void> => {
		try {
			this.currentVersion = await getVersion();
		} catch {
			this.currentVersion = '0.0.0';
		}
		let reply: HealthReply;
		try {
			reply = (await apiRequestData<HealthReply>('/health', { requiresAuth: false })) ?? {};
		} catch {
			return;
		}
		const field = reply.minClientVersion;
		const min = typeof field === 'string' || typeof field === 'number' ? String(field) : '0.0.0';
		this.minVersion = min;
		this.updateRequired = isOlderThan(this.currentVersion, min);
	};

	/** Test seam: the state of a fresh page. */
	resetForTests(): void {
		if (this.#timer) clearInterval(this.#timer);
		this.#timer = null;
		this.updateRequired = false;
		this.minVersion = '0.0.0';
		this.currentVersion = '0.0.0';
	}
}

export const forceUpdateStore = new ForceUpdateStore();
