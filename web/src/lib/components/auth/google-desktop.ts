// Google sign-in on the desktop: the system browser does the sign-in and comes
// back to a loopback server of the host, which checks the attempt's `state`.
// Any local program can reach that server, and the state is on the browser's
// command line, so only a code is taken: it is worth nothing without the
// attempt's PKCE verifier (RFC 7636, S256), which never leaves the page (only
// its hash goes out with the authorization request). The page takes a result
// only while its own attempt is still the one pending, and removes the
// listeners of an attempt that ended.
import {
	GOOGLE_AUTH_ORIGIN,
	GOOGLE_DESKTOP_CLIENT_ID,
	GOOGLE_DESKTOP_CLIENT_SECRET,
	GOOGLE_MOBILE_CLIENT_ID,
	GOOGLE_MOBILE_REDIRECT_URI,
	GOOGLE_TOKEN_ORIGIN
} from '$lib/config';
import { invoke } from '$lib/host/core';
import { listen, type UnlistenFn } from '$lib/host/event';
import { fetch as hostFetch } from '$lib/host/http';
import { openUrl } from '$lib/host/opener';

/** A fresh unguessable value for one attempt. */
export function randomState(): string {
	const bytes = crypto.getRandomValues(new Uint8Array(16));
	return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const base64url = (bytes: Uint8Array): string =>
	btoa(String.fromCharCode(...bytes))
		.replace(/\+/g, '-')
		.replace(/\//g, '_')
		.replace(/=+$/, '');

/** A fresh PKCE verifier: 32 random bytes as 43 base64url characters. */
export function randomCodeVerifier(): string {
	return base64url(crypto.getRandomValues(new Uint8Array(32)));
}

/** The S256 challenge of a verifier: its SHA-256 in base64url without padding. */
export async function codeChallenge(verifier: string): Promise<string> {
	const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
	return base64url(new Uint8Array(digest));
}

/** The client a code was issued to: the desktop one (with its secret) or the mobile one. */
export interface GoogleClient {
	clientId: string;
	clientSecret?: string;
	redirectUri: string;
	/** The PKCE verifier of the authorization request that got the code. */
	codeVerifier?: string;
}

export const mobileGoogleClient = (): GoogleClient => ({
	clientId: GOOGLE_MOBILE_CLIENT_ID,
	redirectUri: GOOGLE_MOBILE_REDIRECT_URI
});

const desktopGoogleClient = (redirectUri: string, codeVerifier: string): GoogleClient => ({
	clientId: GOOGLE_DESKTOP_CLIENT_ID,
	clientSecret: GOOGLE_DESKTOP_CLIENT_SECRET,
	redirectUri,
	codeVerifier
});

export async function exchangeGoogleCode(code: string, client: GoogleClient, failedText: string): Promise<string> {
	const { clientId, clientSecret, redirectUri, codeVerifier } = client;
	const body = new URLSearchParams({ code, client_id: clientId });
	if (clientSecret !== undefined) body.set('client_secret', clientSecret);
	body.set('redirect_uri', redirectUri);
	body.set('grant_type', 'authorization_code');
	if (codeVerifier !== undefined) body.set('code_verifier', codeVerifier);
	const res = await hostFetch(`${GOOGLE_TOKEN_ORIGIN}/token`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
		body: body.toString()
	});
	if (!res.ok) throw new Error(`Google token exchange failed with status ${res.status}`);
	const reply = (await res.json()) as { id_token?: unknown };
	if (typeof reply?.id_token !== 'string' || !reply.id_token) throw new Error(failedText);
	return reply.id_token;
}

export interface GoogleAttempt {
	/** True while this attempt is the one the page waits for. */
	isCurrent: () => boolean;
	/** Turns the provider's ID token or code into a session. */
	complete: (work: () => Promise<string>) => void;
	failedText: string;
	/** The attempt's `state`; a fresh one when not given. */
	state?: string;
}

/** Starts one attempt; resolves with the function that removes its listeners. */
export async function startGoogleDesktop(attempt: GoogleAttempt): Promise<() => void> {
	const state = attempt.state ?? randomState();
	const verifier = randomCodeVerifier();
	const challenge = await codeChallenge(verifier);
	const port = await invoke<number>('start_google_oauth_server', { state });
	const redirectUri = `http://localhost:${port}`;
	const stops: UnlistenFn[] = [];
	const stop = () => {
		for (const s of stops.splice(0)) {
			try {
				s();
			} catch {
				// Already gone.
			}
		}
	};
	const take = (work: (value: string) => Promise<string>) => (event: { payload: unknown }) => {
		if (!attempt.isCurrent() || typeof event.payload !== 'string') return;
		stop();
		const value = event.payload;
		attempt.complete(() => work(value));
	};
	stops.push(
		await listen<string>(
			'google-oauth-code',
			take((code) => exchangeGoogleCode(code, desktopGoogleClient(redirectUri, verifier), attempt.failedText))
		)
	);
	try {
		// The blanks of the scope go encoded: the opener refuses an address with a literal blank.
		const query =
			`client_id=${encodeURIComponent(GOOGLE_DESKTOP_CLIENT_ID)}&redirect_uri=${redirectUri}&response_type=code` +
			`&scope=email%20profile%20openid&access_type=offline&state=${state}` +
			`&code_challenge=${challenge}&code_challenge_method=S256`;
		await openUrl(`${GOOGLE_AUTH_ORIGIN}/o/oauth2/v2/auth?${query}`);
	} catch (error) {
		stop();
		throw error;
	}
	return stop;
}
