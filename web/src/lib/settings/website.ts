// The product website, a build setting of config/ (never a literal in page code).
import { WEBSITE_ORIGIN } from '$lib/config';
import { openUrl } from '$lib/host/opener';
import { t } from '$lib/i18n';
import { toast } from 'svelte-sonner';

/** Host of the product website, served over HTTPS ("www.velmora.app"). */
export const WEBSITE_HOST: string = new URL(WEBSITE_ORIGIN).hostname;

/** An address on the product website: a site-relative path appended to its origin; '' is the origin itself. */
export function websiteUrl(path = '/'): string {
	if (path === '') return WEBSITE_ORIGIN;
	return `${WEBSITE_ORIGIN}${path.startsWith('/') ? path : `/${path}`}`;
}

/**
 * Opens an address in the system browser. When no browser takes it the user
 * is told so, with the address to open by hand (and the failure is logged).
 */
export function openLink(url: string): Promise<void> {
	return openUrl(url).catch((error: unknown) => {
		console.error('Failed to open link:', error);
		toast.error(t('common.linkOpenFailed'), { description: url });
	});
}

/** Opens a page of the product website in the system browser; a failure says so. */
export function openWebsite(path = '/'): Promise<void> {
	return openLink(websiteUrl(path));
}
