// Settings the page is built with (config/build-settings.json, one profile).
// Page code takes addresses from here, never from literals of its own.
import * as settings from 'virtual:velmora/build-settings';

/** The back-end API base ("…/api", no trailing slash); page paths are appended to it. */
export const API_BASE = settings.apiBaseUrl;
/** The name other parts of the page use for the same value. */
export const API_BASE_URL = API_BASE;
/** The origin of the API base, for making relative download addresses absolute. */
export const API_ORIGIN = new URL(API_BASE).origin;
export const BLOB_ORIGIN = settings.blobOrigin;
/** The product website's origin (blog feed, blog, FAQ pages). */
export const WEBSITE_ORIGIN = settings.websiteOrigin;
/** The maker's website. */
export const MAKER_WEBSITE_ORIGIN = settings.makerWebsiteOrigin;
export const GOOGLE_TOKEN_ORIGIN = settings.googleTokenOrigin;
export const APPLE_ID_ORIGIN = settings.appleIdOrigin;
export const GOOGLE_AUTH_ORIGIN = settings.googleAuthOrigin;
export const GOOGLE_DESKTOP_CLIENT_ID = settings.googleDesktopClientId;
export const GOOGLE_DESKTOP_CLIENT_SECRET = settings.googleDesktopClientSecret;
export const GOOGLE_MOBILE_CLIENT_ID = settings.googleMobileClientId;
export const GOOGLE_MOBILE_REDIRECT_URI = `${settings.googleMobileRedirectScheme}:/oauthredirect`;
export const APPLE_SERVICES_ID = settings.appleServicesId;
export const BUILD_PROFILE = settings.profile;
/** The two outside roots of the connectivity check's reachability probe. */
export const INTERNET_PROBE_URLS: readonly string[] = settings.internetProbeUrls;
/** Password of the legacy token snapshot (a build setting, not a secret of its own). */
export const LEGACY_SNAPSHOT_PASSWORD = settings.legacySnapshotPassword;
