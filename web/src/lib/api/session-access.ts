// What the API client needs of the session service, as a small contract so
// the client does not import the session (which itself sends requests through
// the client). The session service provides it when its module loads; until
// then, and in suites that test the client alone, nobody is signed in.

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

const signedOut: SessionAccess = {
	getValidAuthToken: async () => null,
	refreshCurrentSession: async () => null,
	getToken: () => null,
	knownSecrets: () => []
};

let current: SessionAccess = signedOut;

export function provideSessionAccess(access: SessionAccess | null): void {
	current = access ?? signedOut;
}

export function sessionAccess(): SessionAccess {
	return current;
}
