// A sign-in with Google or Apple in the system browser. One attempt at a time:
// its answer counts only while it waits for it (from the loopback server or a
// deep link, each address once), and it is given up when it times out, when
// the user cancels, or when the user comes back from the browser without one.
import { goto } from '$app/navigation';
import { toast } from 'svelte-sonner';
import { t } from '$lib/i18n';
import { BLOCK_DEEPLINK_KEY, loginWithExternal } from '$lib/services/session';
import { exchangeGoogleCode, mobileGoogleClient, randomState, startGoogleDesktop } from './google-desktop';
import { carriesNonce, startAppleDesktop, type AppleResult } from './apple-desktop';
import { parseAuthLink } from './auth-deep-links';

export type Provider = 'Google' | 'Apple';

const EXTERNAL_TIMEOUT_MS = 300_000;
const CANCEL_DELAY_MS = 3_000;

export interface ProviderSignInHooks {
	/** True while the page's own form signs in: no attempt starts then. */
	formBusy(): boolean;
	/** The page's general error: a failure's text, or '' to clear it. */
	showError(text: string): void;
}

export class ProviderSignIn {
	/** The provider whose attempt is under way. */
	pending = $state<Provider | null>(null);
	/** True while an answer is being used (the sign-in request and the navigation after it). */
	completing = false;
	#leftPage = false;
	// The pending attempt: its number and the values its answer has to carry back.
	#attemptId = 0;
	#attemptState = '';
	#attemptNonce = '';
	#stopAttempt: (() => void) | null = null;
	#timeoutTimer: ReturnType<typeof setTimeout> | null = null;
	#cancelTimer: ReturnType<typeof setTimeout> | null = null;
	readonly #handledLinks = new Set<string>();
	#linkWork: Promise<void> = Promise.resolve();
	readonly #hooks: ProviderSignInHooks;

	constructor(hooks: ProviderSignInHooks) {
		this.#hooks = hooks;
	}

	stopTimers(): void {
		if (this.#timeoutTimer) clearTimeout(this.#timeoutTimer);
		if (this.#cancelTimer) clearTimeout(this.#cancelTimer);
		this.#timeoutTimer = this.#cancelTimer = null;
	}

	#begin(provider: Provider): void {
		this.stopTimers();
		this.pending = provider;
		this.#leftPage = false;
		this.#hooks.showError('');
		this.#timeoutTimer = setTimeout(() => {
			if (this.pending === provider) this.#fail(provider, new Error('External login timed out'));
		}, EXTERNAL_TIMEOUT_MS);
	}

	#end(provider: Provider): void {
		if (this.pending !== provider) return;
		this.stopTimers();
		this.#stopAttempt?.();
		this.#stopAttempt = null;
		this.#attemptState = this.#attemptNonce = '';
		this.pending = null;
		this.#leftPage = false;
	}

	#fail(provider: Provider, error: unknown): void {
		console.error(`${provider} login failed:`, error instanceof Error ? error.message : error);
		const text = t('auth.loginFailed');
		this.#hooks.showError(text);
		toast.error(text);
		this.#end(provider);
	}

	/** True while `provider`'s attempt waits for its answer (and none is being used yet). */
	#awaiting(provider: Provider, id = this.#attemptId): boolean {
		return this.pending === provider && this.#attemptId === id && !this.completing;
	}

	async #complete(provider: Provider, work: () => Promise<{ requiresUsername?: boolean }>): Promise<void> {
		this.#begin(provider);
		this.completing = true;
		try {
			const profile = await work();
			localStorage.setItem(BLOCK_DEEPLINK_KEY, '1');
			await goto(profile.requiresUsername === true ? '/set-username' : '/app', {
				replaceState: true,
				invalidateAll: true
			});
			toast.success(t('auth.loginSuccess'));
		} catch (error) {
			this.#fail(provider, error);
		} finally {
			this.completing = false;
			this.#end(provider);
		}
	}

	#completeApple = (result: AppleResult) =>
		void this.#complete('Apple', () => loginWithExternal('apple', result.idToken, result.firstName, result.lastName));

	/** Begins an attempt; answers its number. */
	#startAttempt(provider: Provider): number {
		this.#begin(provider);
		localStorage.removeItem(BLOCK_DEEPLINK_KEY);
		this.#attemptState = randomState();
		this.#attemptNonce = randomState();
		return ++this.#attemptId;
	}

	/** Keeps the stop function of the attempt that is still pending, or stops it at once. */
	#keep(id: number, provider: Provider, stop: () => void): void {
		if (this.pending === provider && this.#attemptId === id) this.#stopAttempt = stop;
		else stop();
	}

	#busy(): boolean {
		return this.#hooks.formBusy() || this.pending !== null;
	}

	signInWithGoogle = async (): Promise<void> => {
		if (this.#busy()) return;
		const id = this.#startAttempt('Google');
		try {
			const stop = await startGoogleDesktop({
				state: this.#attemptState,
				isCurrent: () => this.#awaiting('Google', id),
				complete: (work) => void this.#complete('Google', async () => loginWithExternal('google', await work())),
				failedText: t('auth.loginFailed')
			});
			this.#keep(id, 'Google', stop);
			toast.info(t('notices.finishLoginInBrowser'));
		} catch (error) {
			if (this.#attemptId === id) this.#fail('Google', error);
		}
	};

	signInWithApple = async (): Promise<void> => {
		if (this.#busy()) return;
		const id = this.#startAttempt('Apple');
		try {
			const stop = await startAppleDesktop({
				nonce: this.#attemptNonce,
				isCurrent: () => this.#awaiting('Apple', id),
				complete: this.#completeApple
			});
			this.#keep(id, 'Apple', stop);
		} catch (error) {
			if (this.#attemptId === id) this.#fail('Apple', error);
		}
	};

	/** Sign-in callbacks that come back as deep links, taken in their order. */
	handleLinks = (links: readonly unknown[]): void => {
		this.#linkWork = this.#linkWork
			.then(() => this.#handleLinksInOrder(links))
			.catch((error) => console.error('Deep link handling failed:', error));
	};

	async #handleLinksInOrder(links: readonly unknown[]): Promise<void> {
		for (const link of links) {
			if (typeof link !== 'string' || this.#handledLinks.has(link)) continue;
			this.#handledLinks.add(link);
			const what = parseAuthLink(link);
			if (!what || !this.#awaiting(what.provider)) continue;
			if (what.kind === 'error') this.#fail(what.provider, what.error);
			else if (what.kind === 'missing')
				this.#fail(
					what.provider,
					new Error(
						what.provider === 'Google'
							? 'Google callback did not contain a token or code'
							: 'Apple callback did not contain an ID token'
					)
				);
			else if (what.provider === 'Google') {
				if (what.state !== this.#attemptState) continue;
				if (what.kind === 'code') {
					const code = what.code;
					void this.#complete('Google', async () =>
						loginWithExternal('google', await exchangeGoogleCode(code, mobileGoogleClient(), 'Google login failed'))
					);
				} else {
					const idToken = what.idToken;
					void this.#complete('Google', () => loginWithExternal('google', idToken));
				}
				return;
			} else {
				const id = this.#attemptId;
				if ((await carriesNonce(what.result.idToken, this.#attemptNonce)) && this.#awaiting('Apple', id))
					this.#completeApple(what.result);
			}
		}
	}

	// The user went to the browser: the document was hidden, or (on the desktop,
	// where switching windows hides nothing) the window lost the focus.
	leftForBrowser = (): void => {
		if (this.pending && !this.completing) this.#leftPage = true;
	};

	cameBack = (): void => {
		if (!this.pending || this.completing || !this.#leftPage) return;
		if (this.#cancelTimer) clearTimeout(this.#cancelTimer);
		const provider = this.pending;
		this.#cancelTimer = setTimeout(() => {
			if (this.pending === provider && this.#leftPage && !this.completing)
				this.#fail(provider, new Error('External login was cancelled'));
		}, CANCEL_DELAY_MS);
	};

	visibilityChanged = (): void => {
		if (document.hidden) this.leftForBrowser();
		else this.cameBack();
	};

	/** The user gave up waiting for the browser: the form is usable again at once. */
	cancelPending = (): void => {
		if (!this.pending || this.completing) return;
		console.info(`${this.pending} login cancelled by the user`);
		this.#hooks.showError('');
		this.#end(this.pending);
	};
}
