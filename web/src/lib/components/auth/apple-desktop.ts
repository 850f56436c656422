// Sign in with Apple on the desktop: Apple posts its answer to the back end,
// which sends the browser on to the host's loopback server named in `state`.
// Any local program can reach that server, so every attempt sends a fresh
// `nonce`: the host's server takes only a redirect whose state names it and
// whose ID token carries that nonce back, and the page checks the nonce again.
import { tokenPayload } from '$lib/account/tokens';
import { API_BASE, APPLE_ID_ORIGIN, APPLE_SERVICES_ID } from '$lib/config';
import { invoke } from '$lib/host/core';
import { listen, type UnlistenFn } from '$lib/host/event';
import { openUrl } from '$lib/host/opener';

export const APPLE_TOKEN_EVENT = 'apple-oauth-token';

/** Where Apple posts its answer: the back end, which forwards it to the loopback server. */
export const appleRedirectUri = (): string => `${API_BASE}/apple-auth-callback`;

/** Apple's authorization address; `state` and `nonce` are hex and digits, sent as they are. */
export function appleAuthorizeUrl(state: string, nonce: string): string {
	const query =
		`client_id=${encodeURIComponent(APPLE_SERVICES_ID)}&redirect_uri=${encodeURIComponent(appleRedirectUri())}` +
		`&response_type=code%20id_token&scope=name%20email&response_mode=form_post&state=${state}&nonce=${nonce}`;
	return `${APPLE_ID_ORIGIN}/auth/authorize?${query}`;
}

async function sha256Hex(text: string): Promise<string> {
	const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
	return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** True when the token's `nonce` claim is `nonce` itself or its SHA-256 in lower-case hex. */
export async function carriesNonce(idToken: unknown, nonce: string): Promise<boolean> {
	const claim = tokenPayload(idToken)?.nonce;
	if (!nonce || typeof claim !== 'string' || !claim) return false;
	return claim === nonce || claim === (await sha256Hex(nonce));
}

export interface AppleResult {
	idToken: string;
	firstName?: string;
	lastName?: string;
}

const nameOf = (value: unknown): string | undefined => (typeof value === 'string' && value ? value : undefined);

/** The result a loopback event carries: `id_token` and the names of its `user` record. */
export function appleEventResult(payload: unknown): AppleResult | null {
	if (payload === null || typeof payload !== 'object') return null;
	const { id_token: idToken, user } = payload as { id_token?: unknown; user?: unknown };
	if (typeof idToken !== 'string' || !idToken) return null;
	const record = (user !== null && typeof user === 'object' ? user : {}) as Record<string, unknown>;
	const name = (record.name !== null && typeof record.name === 'object' ? record.name : record) as Record<
		string,
		unknown
	>;
	const result: AppleResult = { idToken };
	const firstName = nameOf(name.firstName);
	const lastName = nameOf(name.lastName);
	if (firstName) result.firstName = firstName;
	if (lastName) result.lastName = lastName;
	return result;
}

export interface AppleAttempt {
	/** The value the ID token has to carry back. */
	nonce: string;
	/** True while this attempt is the one the page waits for. */
	isCurrent: () => boolean;
	complete: (result: AppleResult) => void;
}

/** Starts one attempt; resolves with the function that removes its listener. */
export async function startAppleDesktop(attempt: AppleAttempt): Promise<() => void> {
	const port = await invoke<number>('start_apple_oauth_server', { nonce: attempt.nonce });
	const state = `port:${port}`;
	let stopListening: UnlistenFn | null = null;
	let taken = false;
	const stop = () => {
		const s = stopListening;
		stopListening = null;
		try {
			s?.();
		} catch {
			// Already gone.
		}
	};
	stopListening = await listen<unknown>(APPLE_TOKEN_EVENT, (event) => {
		const result = appleEventResult(event.payload);
		if (!result || taken || !attempt.isCurrent()) return;
		void carriesNonce(result.idToken, attempt.nonce).then((ok) => {
			// A token without our nonce is not this attempt's answer: keep waiting.
			if (!ok || taken || !attempt.isCurrent()) return;
			taken = true;
			stop();
			attempt.complete(result);
		});
	});
	try {
		await openUrl(appleAuthorizeUrl(state, attempt.nonce));
	} catch (error) {
		stop();
		throw error;
	}
	return stop;
}
