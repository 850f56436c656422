// One shared view of whether the back end can be reached and, when not, why.
// The page counts as offline only after two failed checks in a row outside a
// grace window, so a single hiccup changes nothing the user sees.
import { writable, type Readable } from 'svelte/store';
import { AccountChangedError } from '$lib/api/session-link';
import { checkApi, deviceOffline, explainApiFailure, type ConnectivityProblem } from './health';

export const RETRY_DELAY_MS = 3000;
export const FAILURES_TO_GO_OFFLINE = 2;
export const VISIBLE_GRACE_MS = 10000;
export const VISIBLE_CHECK_DELAY_MS = 1500;
export const STARTUP_CHECKS_MS = [1000, 3000, 8000, 20000];
export const PERIODIC_CHECK_MS = 30000;

export interface ConnectivityState {
	isOnline: boolean;
	problem: ConnectivityProblem | null;
	lastChecked: number;
	isChecking: boolean;
}

type ReconnectListener = () => unknown;

/** A store of its own; the page uses the one `connectivity` below. */
export function createConnectivity() {
	const state: ConnectivityState = { isOnline: true, problem: null, lastChecked: Date.now(), isChecking: false };
	const store = writable<ConnectivityState>({ ...state });
	let failures = 0;
	let graceUntil = 0;
	let wasOffline = false;
	let retryTimer: ReturnType<typeof setTimeout> | null = null;
	const listeners: ReconnectListener[] = [];
	let activeCleanup: (() => void) | null = null;

	const publish = () => store.set({ ...state });

	function recordFailure(problem: ConnectivityProblem): void {
		failures += 1;
		const now = Date.now();
		const inGrace = now < graceUntil;
		if (inGrace || failures < FAILURES_TO_GO_OFFLINE) {
			if (!retryTimer) {
				const delay = inGrace ? Math.max(RETRY_DELAY_MS, graceUntil - now) : RETRY_DELAY_MS;
				retryTimer = setTimeout(() => {
					retryTimer = null;
					void checkConnection();
				}, delay);
			}
			return;
		}
		state.isOnline = false;
		state.problem = problem;
	}

	function callReconnectListeners(): void {
		for (const listener of [...listeners]) {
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

	async function checkConnection(): Promise<void> {
		if (state.isChecking) return;
		state.isChecking = true;
		publish();
		const onlineAtStart = state.isOnline;
		try {
			if (deviceOffline()) {
				recordFailure('offline');
			} else {
				const health = await checkApi();
				if (health === 'ok') {
					state.isOnline = true;
					state.problem = null;
					failures = 0;
				} else {
					recordFailure(await explainApiFailure(health));
				}
			}
		} catch (error) {
			console.error('Connectivity check failed:', error);
			recordFailure('no-internet');
		}
		state.lastChecked = Date.now();
		state.isChecking = false;
		publish();
		if (state.isOnline && (wasOffline || !onlineAtStart)) {
			wasOffline = false;
			callReconnectListeners();
		}
		if (!state.isOnline) wasOffline = true;
	}

	function onReconnect(listener: ReconnectListener): () => void {
		listeners.push(listener);
		return () => {
			const at = listeners.indexOf(listener);
			if (at >= 0) listeners.splice(at, 1);
		};
	}

	function init(): (() => void) | undefined {
		if (typeof document === 'undefined' || typeof window === 'undefined') return undefined;
		activeCleanup?.();
		const timers: ReturnType<typeof setTimeout>[] = [];
		void checkConnection();
		for (const delay of STARTUP_CHECKS_MS) timers.push(setTimeout(() => void checkConnection(), delay));
		const periodic = setInterval(() => void checkConnection(), PERIODIC_CHECK_MS);
		const onNetworkChange = () => void checkConnection();
		const onVisibility = () => {
			if (document.visibilityState !== 'visible') return;
			graceUntil = Date.now() + VISIBLE_GRACE_MS;
			failures = 0;
			timers.push(setTimeout(() => void checkConnection(), VISIBLE_CHECK_DELAY_MS));
		};
		window.addEventListener('online', onNetworkChange);
		window.addEventListener('offline', onNetworkChange);
		document.addEventListener('visibilitychange', onVisibility);
		const cleanup = () => {
			for (const t of timers) clearTimeout(t);
			if (retryTimer) clearTimeout(retryTimer);
			retryTimer = null;
			clearInterval(periodic);
			window.removeEventListener('online', onNetworkChange);
			window.removeEventListener('offline', onNetworkChange);
			document.removeEventListener('visibilitychange', onVisibility);
			if (activeCleanup === cleanup) activeCleanup = null;
		};
		activeCleanup = cleanup;
		return cleanup;
	}

	const readable: Readable<ConnectivityState> = { subscribe: store.subscribe };
	return {
		subscribe: readable.subscribe,
		get isOnline() {
			return state.isOnline;
		},
		get problem() {
			return state.problem;
		},
		get lastChecked() {
			return state.lastChecked;
		},
		get isChecking() {
			return state.isChecking;
		},
		checkConnection,
		onReconnect,
		init
	};
}

export const connectivity = createConnectivity();

/** Errors that must not be answered from an offline copy: a changed account, 401, 403, 404. */
export function isAccessError(error: unknown): boolean {
	if (error instanceof AccountChangedError) return true;
	if ((error as { code?: unknown } | null)?.code === 'ACCOUNT_CHANGED') return true;
	const status = (error as { status?: unknown } | null)?.status;
	return status === 401 || status === 403 || status === 404;
}
