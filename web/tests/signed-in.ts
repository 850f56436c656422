// Signing a user in for data-layer suites: the page modules loaded now are
// joined as the app joins them (src/lib/wiring.ts), and the session's own
// state holds the token pair in memory, as after a sign-in (call it after
// reloadPageModules).
import { makeJwt } from '../../tests/fakes/backend/builtins.mjs';

/** A token for `userId` that stays valid well past any test run. */
export function tokenOf(userId: string): string {
	return makeJwt({ sub: userId, exp: 4102444800 });
}

/** `userId` signed in (null: nobody). */
export async function signInAs(userId: string | null): Promise<void> {
	const { currentUser } = await import('$lib/services/session/state.svelte');
	(await import('$lib/wiring')).wirePage();
	currentUser.set(
		userId ? { userId, username: userId, token: tokenOf(userId), refreshToken: `refresh-${userId}` } : null
	);
}
