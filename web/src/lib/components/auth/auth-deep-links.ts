// What a sign-in callback that comes back as a deep link says: Google's
// ("google-callback" or "oauthredirect") and Apple's ("apple-callback").
// Links of any other kind are none of the sign-in page's business.
import type { AppleResult } from './apple-desktop';

export type AuthLink =
	| { provider: 'Google'; kind: 'error'; error: string }
	| { provider: 'Google'; kind: 'code'; code: string; state: string | null }
	| { provider: 'Google'; kind: 'idToken'; idToken: string; state: string | null }
	| { provider: 'Apple'; kind: 'error'; error: string }
	| { provider: 'Apple'; kind: 'idToken'; result: AppleResult }
	| { provider: 'Google' | 'Apple'; kind: 'missing' };

/** The text between the first `mark` and the next one (or the end); null without a mark. */
function between(link: string, mark: string): string | null {
	const at = link.indexOf(mark);
	if (at < 0) return null;
	const next = link.indexOf(mark, at + 1);
	return link.slice(at + 1, next < 0 ? undefined : next);
}

const params = (text: string | null) => new URLSearchParams(text ?? '');

function googleLink(link: string): AuthLink {
	const rawQuery = between(link, '?');
	const query = params(rawQuery === null ? null : rawQuery.split('#')[0]);
	const fragment = params(between(link, '#'));
	const error = query.get('error') ?? fragment.get('error');
	if (error !== null) return { provider: 'Google', kind: 'error', error };
	const code = query.get('code');
	if (link.includes('code=') && code) return { provider: 'Google', kind: 'code', code, state: query.get('state') };
	const idToken = fragment.get('id_token');
	if (idToken)
		return { provider: 'Google', kind: 'idToken', idToken, state: fragment.get('state') ?? query.get('state') };
	return { provider: 'Google', kind: 'missing' };
}

/** The names of Apple's user record (JSON, percent-encoded once more); a record that does not parse gives none. */
function appleNames(user: string | null): { firstName?: string; lastName?: string } {
	if (!user) return {};
	try {
		const record: unknown = JSON.parse(decodeURIComponent(user));
		const name = (record as { name?: { firstName?: unknown; lastName?: unknown } } | null)?.name;
		const out: { firstName?: string; lastName?: string } = {};
		if (typeof name?.firstName === 'string' && name.firstName) out.firstName = name.firstName;
		if (typeof name?.lastName === 'string' && name.lastName) out.lastName = name.lastName;
		return out;
	} catch {
		return {};
	}
}

function appleLink(link: string): AuthLink {
	const rawQuery = between(link, '?');
	const query = params(rawQuery);
	const fragment = params(between(link, '#'));
	const error = (rawQuery !== null ? query : fragment).get('error');
	if (error !== null) return { provider: 'Apple', kind: 'error', error };
	const idToken = query.get('id_token') || fragment.get('id_token');
	if (!idToken) return { provider: 'Apple', kind: 'missing' };
	return { provider: 'Apple', kind: 'idToken', result: { idToken, ...appleNames(query.get('user')) } };
}

/** What a deep link means for the sign-in page, or null when it is no sign-in callback. */
export function parseAuthLink(link: unknown): AuthLink | null {
	if (typeof link !== 'string') return null;
	if (link.includes('google-callback') || link.includes('oauthredirect')) return googleLink(link);
	if (link.includes('apple-callback')) return appleLink(link);
	return null;
}
