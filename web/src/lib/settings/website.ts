// The product website, a build setting of config/ (never a literal in page code).
import { WEBSITE_ORIGIN } from '$lib/config';
import { openUrl } from '$lib/host/opener';

/** Host of the product website, served over HTTPS ("www.velmora.app"). */
export const WEBSITE_HOST: string = new URL(WEBSITE_ORIGIN).hostname;

/** An address on the product website: a site-relative path appended to its origin; '' is the origin itself. */
export function websiteUrl(path = '/'): string {
	if (path === '') return WEBSITE_ORIGIN;
	return `${WEBSITE_ORIGIN}${path.startsWith('/') ? path : `/${path}`}`;
}

/** Opens a page of the product website in the system browser; a failure is only logged. */
export function openWebsite(path = '/'): Promise<void> {
	return openUrl(websiteUrl(path)).catch((error: unknown) => console.error('Failed to open link:', error));
}
