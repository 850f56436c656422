// The product website, a build setting of config/ (never a literal in page code).
import settings from '../../../../config/build-settings.json';

/** Host of the product website, served over HTTPS ("www.velmora.app"). */
export const WEBSITE_HOST: string = settings.common.website_host;
