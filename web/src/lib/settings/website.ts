// The product website, a build setting of config/ (never a literal in page code).
import { WEBSITE_ORIGIN } from '$lib/config';

/** Host of the product website, served over HTTPS ("www.velmora.app"). */
export const WEBSITE_HOST: string = new URL(WEBSITE_ORIGIN).hostname;
