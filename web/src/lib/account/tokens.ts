// Reading access tokens: expiry and the user id claim. Nothing here checks a
// signature; the back end does.

const NAME_ID_CLAIM = 'http://schemas.xmlsoap.org/ws/2005/05/identity/claims/nameidentifier';

/**
 * A JWT's claims (access tokens and ID tokens alike), or null when it is not a
 * three-part token whose middle part is base64url (padded or not) of a UTF-8
 * JSON object. Nothing is verified here.
 */
export function tokenPayload(token: unknown): Record<string, unknown> | null {
	if (typeof token !== 'string') return null;
	const parts = token.split('.');
	if (parts.length !== 3) return null;
	const segment = parts[1]!.replace(/={1,2}$/, '');
	if (!/^[A-Za-z0-9_-]+$/.test(segment) || segment.length % 4 === 1) return null;
	try {
		const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
		const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
		const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
		const payload: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
		return typeof payload === 'object' && payload !== null && !Array.isArray(payload)
			? (payload as Record<string, unknown>)
			: null;
	} catch {
		return null;
	}
}

/** True unless the token is readable and `exp` is at least `marginSeconds` ahead. */
export function isTokenExpired(token: unknown, marginSeconds = 0): boolean {
	if (typeof token !== 'string' || token.split('.').length !== 3) return true;
	const payload = tokenPayload(token);
	if (!payload) {
		console.error('Error parsing token:', 'the payload is not readable');
		return true;
	}
	if (typeof payload.exp !== 'number') return false;
	return payload.exp < Math.floor(Date.now() / 1000) + marginSeconds;
}

/** The user id claim (name identifier, `nameid`, then `sub`), or null. */
export function userIdOfToken(token: unknown): string | null {
	const payload = tokenPayload(token);
	if (!payload) return null;
	for (const claim of [NAME_ID_CLAIM, 'nameid', 'sub']) {
		const value = payload[claim];
		if (value !== undefined && value !== null) return String(value);
	}
	return null;
}
