// Which in-app address an outside link opens. Only shared analyses are routed:
// `velmora://shared-analysis?token=…` and the website's
// `https://<site>/[xx/]shared-analysis[/]?token=…` or `…#token=…`. Anything
// else (other paths, other schemes, sign-in callbacks) opens nothing.
import { WEBSITE_HOST } from '$lib/settings/website';

const SHARE_TOKEN = /^[0-9a-fA-F]{64}$/;
const LANGUAGE_SEGMENT = /^\/[a-z]{2}(?=\/)/;

export function isShareToken(token: string | null | undefined): token is string {
	return typeof token === 'string' && SHARE_TOKEN.test(token);
}

function viewer(token: string | null): string | null {
	return isShareToken(token) ? `/shared-analysis?token=${encodeURIComponent(token)}` : null;
}

/** The in-app path for `link`, or null when the link is not one the app routes. */
export function deepLinkTarget(link: unknown, websiteHost: string = WEBSITE_HOST): string | null {
	if (typeof link !== 'string') return null;
	let url: URL;
	try {
		url = new URL(link);
	} catch {
		return null;
	}
	if (url.protocol === 'https:' && url.hostname === websiteHost.toLowerCase()) {
		let path = url.pathname.replace(LANGUAGE_SEGMENT, '');
		if (path.endsWith('/')) path = path.slice(0, -1);
		if (path !== '/shared-analysis') return null;
		const fromFragment = new URLSearchParams(url.hash.slice(1)).get('token');
		return viewer(fromFragment ?? url.searchParams.get('token'));
	}
	if (url.protocol === 'velmora:' && url.host === 'shared-analysis') {
		return viewer(url.searchParams.get('token'));
	}
	return null;
}
