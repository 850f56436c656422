import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import appHtml from '../../app.html?raw';
import english from '$lib/i18n/locales/en.json';
import german from '$lib/i18n/locales/de.json';
import { lookupText, type MessageCatalogue } from '$lib/i18n/catalogue';
import type { ConnectionProblem } from './connection-diagnosis';
import {
	armSplashWatchdog,
	dismissAppSplash,
	dismissAppSplashWhenReachable,
	resetSplashControllerForTests,
	scheduleSplashDiagnosis
} from './app-splash';

const START = Date.UTC(2026, 0, 5, 9, 0, 0);

/** The splash markup of app.html, as the web view paints it. */
function paintSplash(): HTMLElement {
	const markup = /<div id="app-splash"[\s\S]*?<\/svg>\s*<div id="app-splash-recovery">[\s\S]*?<\/div>\s*<\/div>/.exec(
		appHtml
	);
	document.body.innerHTML = markup![0];
	return document.getElementById('app-splash')!;
}

/** The inline scripts of app.html, in document order. */
function inlineScripts(): string[] {
	return [...appHtml.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

const splash = () => document.getElementById('app-splash');
const message = () => document.getElementById('app-splash-message')!.textContent;
const button = () => document.getElementById('app-splash-retry')!.textContent;
const translator = (catalogue: MessageCatalogue) => (key: string) => lookupText(catalogue, key) ?? key;

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
	vi.setSystemTime(START);
	// One frame every 16 ms, on the fake clock.
	vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => setTimeout(() => frame(0), 16));
	resetSplashControllerForTests();
	localStorage.clear();
	paintSplash();
	window.__velmoraSplashStart = START;
});

afterEach(() => {
	vi.useRealTimers();
	document.body.replaceChildren();
	document.documentElement.className = '';
	delete window.__velmoraSplashStart;
});

describe('claiming the splash', () => {
	it('keeps it until 1,610 ms after the start mark, then fades and removes it 300 ms later', () => {
		vi.advanceTimersByTime(300);
		dismissAppSplash();
		vi.advanceTimersByTime(1_309);
		expect(splash()!.classList.contains('app-splash-hide')).toBe(false);
		vi.advanceTimersByTime(1 + 16); // the rest of the minimum, then the animation frame
		expect(splash()!.classList.contains('app-splash-hide')).toBe(true);
		vi.advanceTimersByTime(299);
		expect(splash()).not.toBeNull();
		vi.advanceTimersByTime(1);
		expect(splash()).toBeNull();
	});

	it('hides on the next frame when the minimum is already over, or when the start mark is missing', () => {
		vi.advanceTimersByTime(3_000);
		dismissAppSplash();
		expect(splash()!.classList.contains('app-splash-hide')).toBe(false);
		vi.advanceTimersByTime(16);
		expect(splash()!.classList.contains('app-splash-hide')).toBe(true);

		resetSplashControllerForTests();
		paintSplash();
		window.__velmoraSplashStart = 'soon';
		dismissAppSplash();
		vi.advanceTimersByTime(16);
		expect(splash()!.classList.contains('app-splash-hide')).toBe(true);
	});

	it('counts only the first claim and cancels the watchdog', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		armSplashWatchdog();
		vi.advanceTimersByTime(11_000);
		dismissAppSplash();
		dismissAppSplash();
		vi.advanceTimersByTime(16 + 300);
		expect(splash()).toBeNull();
		vi.advanceTimersByTime(5_000);
		expect(warn).not.toHaveBeenCalled();
	});

	it('does nothing once the splash is gone: no timer, no warning, no diagnosis, nothing painted', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const load = vi.fn(async () => async () => 'offline' as const);
		splash()!.remove();
		const page = document.body.innerHTML;
		dismissAppSplash();
		armSplashWatchdog();
		scheduleSplashDiagnosis((key) => key, load);
		expect(vi.getTimerCount()).toBe(0);
		await vi.advanceTimersByTimeAsync(20_000);
		expect(warn).not.toHaveBeenCalled();
		expect(load).not.toHaveBeenCalled();
		expect(document.body.innerHTML).toBe(page);
	});
});

describe('the watchdog', () => {
	it('removes an unclaimed splash 12 s after it was armed, with a warning, and a late claim changes nothing', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.advanceTimersByTime(1_000);
		armSplashWatchdog();
		armSplashWatchdog();
		vi.advanceTimersByTime(11_999);
		expect(splash()).not.toBeNull();
		vi.advanceTimersByTime(1 + 16);
		expect(warn).toHaveBeenCalledOnce();
		expect(warn).toHaveBeenCalledWith('[splash] No screen claimed the splash; dismissing it.');
		expect(splash()!.classList.contains('app-splash-hide')).toBe(true);
		vi.advanceTimersByTime(300);
		expect(splash()).toBeNull();
		dismissAppSplash();
		vi.advanceTimersByTime(5_000);
		expect(splash()).toBeNull();
	});
});

describe('the slow-start diagnosis', () => {
	const diagnosed = (problem: ConnectionProblem | null) => {
		const diagnose = vi.fn(async () => problem);
		return { diagnose, load: vi.fn(async () => diagnose) };
	};

	it.each([
		['offline', english, "You're offline. Connect to the internet and try again.", 'Retry'],
		[
			'no-internet',
			english,
			"Your connection isn't reaching the internet. Check your Wi-Fi or mobile data and try again.",
			'Retry'
		],
		[
			'api-down',
			english,
			"Velmora's server isn't answering. Your connection is fine: please try again in a few minutes.",
			'Retry'
		],
		[
			'api-slow',
			english,
			"Velmora's server is answering slowly. Your connection is fine: it may take a little longer.",
			'Retry'
		],
		['offline', german, lookupText(german, 'common.splashOffline'), lookupText(german, 'common.retry')]
	] as const)('%s shows its text after 2 s', async (problem, catalogue, text, retry) => {
		const { diagnose, load } = diagnosed(problem);
		scheduleSplashDiagnosis(translator(catalogue), load);
		await vi.advanceTimersByTimeAsync(1_999);
		expect(load).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(1);
		expect(diagnose).toHaveBeenCalledWith(4_000, 3_000);
		expect(splash()!.getAttribute('data-problem')).toBe(problem);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(true);
		expect(message()).toBe(text);
		expect(button()).toBe(retry);
	});

	it('changes nothing when the server answers, or when a screen claimed the splash meanwhile', async () => {
		const reachable = diagnosed(null);
		scheduleSplashDiagnosis(translator(english), reachable.load);
		await vi.advanceTimersByTimeAsync(2_000);
		expect(splash()!.hasAttribute('data-problem')).toBe(false);
		expect(message()).toBe('Velmora is taking longer than expected to start.');

		let answer: (p: ConnectionProblem) => void = () => {};
		const slow = vi.fn(() => new Promise<ConnectionProblem>((resolve) => (answer = resolve)));
		scheduleSplashDiagnosis(translator(english), async () => slow);
		await vi.advanceTimersByTimeAsync(2_000);
		expect(slow).toHaveBeenCalled();
		dismissAppSplash();
		answer('offline');
		await vi.advanceTimersByTimeAsync(0);
		expect(splash()!.hasAttribute('data-problem')).toBe(false);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(false);
	});

	it('does not even load the diagnosis when the splash was claimed within 2 s', async () => {
		const { load } = diagnosed('offline');
		scheduleSplashDiagnosis(translator(english), load);
		dismissAppSplash();
		await vi.advanceTimersByTimeAsync(2_000);
		expect(load).not.toHaveBeenCalled();
	});
});

describe('the sign-in page of a first start (no session ever saved)', () => {
	it('goes at the minimum time when the service answers', async () => {
		vi.advanceTimersByTime(100);
		await dismissAppSplashWhenReachable(translator(english), async () => async () => null);
		await vi.advanceTimersByTimeAsync(1_510 + 16);
		expect(splash()!.classList.contains('app-splash-hide')).toBe(true);
	});

	it.each([
		['the device is offline', 'offline' as const, english, "You're offline. Connect to the internet and try again."],
		['the health check answers 503', 'api-down' as const, german, lookupText(german, 'common.splashServerDown')]
	])('stays and says why, with Retry, when %s', async (_name, problem, catalogue, text) => {
		scheduleSplashDiagnosis(translator(catalogue), async () => async () => problem);
		armSplashWatchdog();
		vi.advanceTimersByTime(80);
		await dismissAppSplashWhenReachable(translator(catalogue), async () => async () => problem);
		// Told at once, and still up when the page's own 2 s diagnosis runs.
		expect(splash()!.getAttribute('data-problem')).toBe(problem);
		expect(message()).toBe(text);
		expect(button()).toBe(lookupText(catalogue, 'common.retry'));
		await vi.advanceTimersByTimeAsync(2_500);
		expect(splash()!.classList.contains('app-splash-hide')).toBe(false);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(true);
	});
});

describe('the inline scripts of index.html', () => {
	const runBootScript = () => new Function(inlineScripts()[1])();

	it('marks the start, reloads on the button, and shows the generic text at 8 s in the stored language', () => {
		localStorage.setItem('velmora-language', 'de');
		const reload = vi.fn();
		vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
		delete window.__velmoraSplashStart;
		runBootScript();
		expect(window.__velmoraSplashStart).toBe(START);

		document.getElementById('app-splash-retry')!.click();
		expect(reload).toHaveBeenCalledOnce();

		vi.advanceTimersByTime(7_999);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(false);
		vi.advanceTimersByTime(1);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(true);
		expect(message()).toBe('Velmora benötigt länger als erwartet zum Starten.');
		expect(button()).toBe('Erneut versuchen');
	});

	it.each([['en'], ['xx']])('keeps the English texts for the stored language %s', (language) => {
		localStorage.setItem('velmora-language', language);
		runBootScript();
		vi.advanceTimersByTime(8_000);
		expect(splash()!.classList.contains('app-splash-slow')).toBe(true);
		expect(message()).toBe('Velmora is taking longer than expected to start.');
		expect(button()).toBe('Try again');
	});

	it('falls back to the browser language, and leaves a diagnosed message alone', () => {
		vi.spyOn(navigator, 'language', 'get').mockReturnValue('fr-CH');
		runBootScript();
		vi.advanceTimersByTime(8_000);
		expect(message()).toBe('Velmora met plus de temps que prévu à démarrer.');

		paintSplash();
		runBootScript();
		splash()!.setAttribute('data-problem', 'offline');
		document.getElementById('app-splash-message')!.textContent = 'diagnosed';
		vi.advanceTimersByTime(8_000);
		expect(message()).toBe('diagnosed');
		expect(splash()!.classList.contains('app-splash-slow')).toBe(false);
	});

	it.each([
		['dark', true, true],
		['light', false, true],
		[null, false, true],
		[null, true, false],
		['system', true, false],
		['sepia', true, true]
	])('paints dark for the stored mode %s (system light: %s) -> %s', (mode, dark, systemLight) => {
		if (mode) localStorage.setItem('mode-watcher-mode', mode);
		vi.stubGlobal('matchMedia', (query: string) => ({
			matches: query === '(prefers-color-scheme: light)' && systemLight
		}));
		new Function(inlineScripts()[0])();
		expect(document.documentElement.classList.contains('splash-dark')).toBe(dark);
	});

	it('stays light when storage cannot be read', () => {
		vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
			throw new Error('denied');
		});
		new Function(inlineScripts()[0])();
		expect(document.documentElement.classList.contains('splash-dark')).toBe(false);
	});
});
