// One shared view of whether the back end can be reached and, when not, why.
// The page counts as offline only after two failed checks in a row outside a
// grace window, so a single hiccup changes nothing the user sees.
import { AccountChangedError } from '$lib/api/session-link';
import { checkApi, deviceOffline, explainApiFailure, type ConnectivityProblem } from './health';

export const RETRY_DELAY_MS = 3000;
export const FAILURES_TO_GO_OFFLINE = 2;
export const VISIBLE_GRACE_MS = 10000;
export const VISIBLE_CHECK_DELAY_MS = 1500;
export const STARTUP_CHECKS_MS = [1000, 3000, 8000, 20000];
export const PERIODIC_CHECK_MS = 30000;

type ReconnectListener = () => unknown;

/** A store of its own; the page uses the one `connectivity` below. */
export class Connectivity {
	isOnline = $state(true);
	problem = $state<ConnectivityProblem | null>(null);
	lastChecked = $state(Date.now());
	isChecking = $state(false);

	#failures = 0;
	#graceUntil = 0;
	#wasOffline = false;
	#retryTimer: ReturnType<typeof setTimeout> | null = null;
	#listeners: ReconnectListener[] = [];
	#activeCleanup: (() => void) | null = null;

	#recordFailure(problem: ConnectivityProblem): void {
		this.#failures += 1;
		const now = Date.now();
		const inGrace = now < this.#graceUntil;
		if (inGrace || this.#failures < FAILURES_TO_GO_OFFLINE) {
			if (!this.#retryTimer) {
				const delay = inGrace ? Math.max(RETRY_DELAY_MS, this.#graceUntil - now) : RETRY_DELAY_MS;
				this.#retryTimer = setTimeout(() => {
					this.#retryTimer = null;
					void this.checkConnection();
				}, delay);
			}
			return;
		}
		this.isOnline = false;
		this.problem = problem;
	}

	#callReconnectListeners(): void {
		for (const listener of [...this.#listeners]) {
			try {
				const result = listener();
				if (result && typeof (result as Promise<unknown>).then === 'function') {
					(result as Promise<unknown>).catch((error) => console.error('Reconnect listener error:', error));
				}
			} catch (error) {
				console.error('Reconnect listener error:', error);
			}
		}
	}

	checkConnection = async (): Promise<void> => {
		if (this.isChecking) return;
		this.isChecking = true;
		const onlineAtStart = this.isOnline;
		try {
			if (deviceOffline()) {
				this.#recordFailure('offline');
			} else {
				const health = await checkApi();
				if (health === 'ok') {
					this.isOnline = true;
					this.problem = null;
					this.#failures = 0;
				} else {
					this.#recordFailure(await explainApiFailure(health));
				}
			}
		} catch (error) {
			console.error('Connectivity check failed:', error);
			this.#recordFailure('no-internet');
		}
		this.lastChecked = Date.now();
		this.isChecking = false;
		if (this.isOnline && (this.#wasOffline || !onlineAtStart)) {
			this.#wasOffline = false;
			this.#callReconnectListeners();
		}
		if (!this.isOnline) this.#wasOffline = true;
	};

	onReconnect = (listener: ReconnectListener): (() => void) => {
		this.#listeners.push(listener);
		return () => {
			const at = this.#listeners.indexOf(listener);
			if (at >= 0) this.#listeners.splice(at, 1);
		};
	};

	init = (): (() => void) | undefined => {
		if (typeof document === 'undefined' || typeof window === 'undefined') return undefined;
		this.#activeCleanup?.();
		const timers: ReturnType<typeof setTimeout>[] = [];
		void this.checkConnection();
		for (const delay of STARTUP_CHECKS_MS) timers.push(setTimeout(() => void this.checkConnection(), delay));
		const periodic = setInterval(() => void this.checkConnection(), PERIODIC_CHECK_MS);
		const onNetworkChange = () => void this.checkConnection();
		const onVisibility = () => {
			if (document.visibilityState !== 'visible') return;
			this.#graceUntil = Date.now() + VISIBLE_GRACE_MS;
			this.#failures = 0;
			timers.push(setTimeout(() => void this.checkConnection(), VISIBLE_CHECK_DELAY_MS));
		};
		window.addEventListener('online', onNetworkChange);
		window.addEventListener('offline', onNetworkChange);
		document.addEventListener('visibilitychange', onVisibility);
		const cleanup = () => {
			for (const t of timers) clearTimeout(t);
			if (this.#retryTimer) clearTimeout(this.#retryTimer);
			this.#retryTimer = null;
			clearInterval(periodic);
			window.removeEventListener('online', onNetworkChange);
			window.removeEventListener('offline', onNetworkChange);
			document.removeEventListener('visibilitychange', onVisibility);
			if (this.#activeCleanup === cleanup) this.#activeCleanup = null;
		};
		this.#activeCleanup = cleanup;
		return cleanup;
	};
}

export function createConnectivity(): Connectivity {
	return new Connectivity();
}

export const connectivity = createConnectivity();

/** Errors that must not be answered from an offline copy: a changed account, 401, 403, 404. */
export function isAccessError(error: unknown): boolean {
	if (error instanceof AccountChangedError) return true;
	if ((error as { code?: unknown } | null)?.code === 'ACCOUNT_CHANGED') return true;
	const status = (error as { status?: unknown } | null)?.status;
	return status === 401 || status === 403 || status === 404;
}
