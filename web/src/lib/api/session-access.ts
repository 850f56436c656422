// What the API client needs of the session service, as a small contract so
// the client does not import the session (which itself sends requests through
// the client). The page's wiring (src/lib/wiring.ts) joins the two before the
// first request; a client used before that fails loudly rather than acting as
// if nobody were signed in.

export interface SessionAccess {
	/** A valid access token or null; may refresh; throws AccountChangedError. */
	getValidAuthToken(): Promise<string | null>;
	/** After a 401: the new access token, or null when the session cannot be refreshed. */
	refreshCurrentSession(): Promise<string | null>;
	/** The in-memory access token, no request. */
	getToken(): string | null;
	/** The in-memory token pair, so error reports can scrub them wherever they appear. */
	knownSecrets(): string[];
}

let current: SessionAccess | null = null;

export function provideSessionAccess(access: SessionAccess): void {
	current = access;
}

export function sessionAccess(): SessionAccess {
	if (!current) throw new Error('The API client is not joined to the session yet.');
	return current;
}
