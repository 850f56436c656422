// Takes away the boot splash that index.html paints before any module loads.
// The ids, classes, `data-problem` and the start mark `__velmoraSplashStart`
// are shared with the inline scripts of app.html.
import type { ConnectionProblem, DiagnoseConnection } from './connection-diagnosis';
import { loadConnectionDiagnosis, loadReachabilityCheck } from './connection-diagnosis';

export const SPLASH_ID = 'app-splash';
export const SPLASH_MIN_VISIBLE_MS = 1_610;
export const SPLASH_FADE_MS = 300;
export const SPLASH_WATCHDOG_MS = 12_000;
export const SPLASH_DIAGNOSIS_DELAY_MS = 2_000;
export const SPLASH_DIAGNOSIS_API_TIMEOUT_MS = 4_000;
export const SPLASH_DIAGNOSIS_PROBE_TIMEOUT_MS = 3_000;

export const PROBLEM_KEYS: Record<ConnectionProblem, string> = {
	offline: 'common.splashOffline',
	'no-internet': 'common.splashNoInternet',
	'api-down': 'common.splashServerDown',
	'api-slow': 'common.splashServerSlow'
};

declare global {
	interface Window {
		__velmoraSplashStart?: unknown;
	}
}

let claimed = false;
let watchdog: ReturnType<typeof setTimeout> | null = null;

function splashElement(): HTMLElement | null {
	if (typeof document === 'undefined') return null;
	return document.getElementById(SPLASH_ID);
}

function elapsedMs(): number {
	const start = typeof window === 'undefined' ? undefined : window.__velmoraSplashStart;
	if (typeof start !== 'number' || !Number.isFinite(start)) return SPLASH_MIN_VISIBLE_MS;
	return Date.now() - start;
}

function hide(): void {
	if (!splashElement()) return;
	requestAnimationFrame(() => {
		const splash = splashElement();
		if (!splash) return;
		splash.classList.add('app-splash-hide');
		setTimeout(() => splash.remove(), SPLASH_FADE_MS);
	});
}

/** A screen that is ready to be seen claims the splash; the first claim wins. */
export function dismissAppSplash(): void {
	if (!splashElement() || claimed) return;
	claimed = true;
	if (watchdog !== null) {
		clearTimeout(watchdog);
		watchdog = null;
	}
	const rest = SPLASH_MIN_VISIBLE_MS - elapsedMs();
	if (rest > 0) setTimeout(hide, rest);
	else hide();
}

/** Removes the splash 12 s from now if no screen has claimed it by then. */
export function armSplashWatchdog(): void {
	if (!splashElement() || watchdog !== null || claimed) return;
	watchdog = setTimeout(() => {
		watchdog = null;
		console.warn('[splash] No screen claimed the splash; dismissing it.');
		hide();
	}, SPLASH_WATCHDOG_MS);
}

function stillWaiting(): boolean {
	return !claimed && splashElement() !== null;
}

/** 2 s from now, explains a slow start on the splash when the connection is at fault. */
export function scheduleSplashDiagnosis(
	translate: (key: string) => string,
	load: () => Promise<DiagnoseConnection | null> = loadConnectionDiagnosis
): void {
	if (!splashElement()) return;
	setTimeout(async () => {
		if (!stillWaiting()) return;
		let problem: ConnectionProblem | null = null;
		try {
			const diagnose = await load();
			if (!diagnose) return;
			problem = await diagnose(SPLASH_DIAGNOSIS_API_TIMEOUT_MS, SPLASH_DIAGNOSIS_PROBE_TIMEOUT_MS);
		} catch {
			return;
		}
		if (!problem || !stillWaiting()) return;
		showProblem(problem, translate);
	}, SPLASH_DIAGNOSIS_DELAY_MS);
}

function showProblem(problem: ConnectionProblem, translate: (key: string) => string): void {
	const splash = splashElement();
	if (!splash) return;
	const message = document.getElementById('app-splash-message');
	const retry = document.getElementById('app-splash-retry');
	if (message) message.textContent = translate(PROBLEM_KEYS[problem]);
	if (retry) retry.textContent = translate('common.retry');
	splash.setAttribute('data-problem', problem);
	splash.classList.add('app-splash-slow');
}

/**
 * The sign-in page's claim when no session was ever saved: the page shows at
 * once when the service answers; when the device is offline or the health
 * check fails, the splash stays and says why, with its Retry (the watchdog
 * still takes it away later), as for a returning user's slow start.
 */
export async function dismissAppSplashWhenReachable(
	translate: (key: string) => string,
	load: () => Promise<DiagnoseConnection | null> = loadReachabilityCheck
): Promise<void> {
	if (!stillWaiting()) return;
	let problem: ConnectionProblem | null = null;
	try {
		const diagnose = await load();
		problem = diagnose ? await diagnose(SPLASH_DIAGNOSIS_API_TIMEOUT_MS, SPLASH_DIAGNOSIS_PROBE_TIMEOUT_MS) : null;
	} catch {
		problem = null;
	}
	if (!stillWaiting()) return;
	if (problem) showProblem(problem, translate);
	else dismissAppSplash();
}

/** Test seam: forgets the claim and the watchdog of this page load. */
export function resetSplashControllerForTests(): void {
	claimed = false;
	if (watchdog !== null) clearTimeout(watchdog);
	watchdog = null;
}

export const splashController = {
	dismissAppSplash,
	dismissAppSplashWhenReachable,
	armSplashWatchdog,
	scheduleSplashDiagnosis
};
