// Where a navigation may go, by the session state: the route guard's one rule
// table. The first matching rule wins.
import type { AuthSessionStatus } from './backend';

export interface GuardUser {
	requiresUsername?: boolean | null;
}

/** The path to send the user to instead, or null to let the navigation through. */
export function guardRedirect(status: AuthSessionStatus, user: GuardUser | null, path: string): string | null {
	// A session that cannot be confirmed right now still counts as signed in.
	const signedIn = status !== 'unauthenticated';
	const needsUsername = user?.requiresUsername === true;
	if (signedIn && needsUsername && path !== '/set-username') return '/set-username';
	if (!signedIn && (path === '/set-username' || path === '/app' || path.startsWith('/app/'))) return '/';
	if (signedIn && (path === '/' || path === '/signup' || path.startsWith('/signup/'))) return '/app';
	return null;
}
