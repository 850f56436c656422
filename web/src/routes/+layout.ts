// The page is a single-page app served from inside the executable: nothing is
// rendered or prerendered at build time. Every navigation passes the route guard.
import { redirect } from '@sveltejs/kit';
import { authSessionStatus, currentUser, initializeAuth } from '$lib/frame/backend';
import { guardRedirect } from '$lib/frame/route-guard';
import { wirePage } from '$lib/wiring';
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;

// Every module's contracts are joined before the first load restores the session.
wirePage();

export const load: LayoutLoad = async ({ url }) => {
	await initializeAuth();
	const target = guardRedirect(authSessionStatus.current, currentUser.current, url.pathname);
	if (target) redirect(302, target);
};
