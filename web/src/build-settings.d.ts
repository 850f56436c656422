// The page's build settings (web/build-settings.js); read them through $lib/config.
declare module 'virtual:velmora/build-settings' {
	/** "test" or "release". */
	export const profile: string;
	/** The back end's API base: origin followed by "/api", no trailing slash. */
	export const apiBaseUrl: string;
	export const blobOrigin: string;
	export const websiteOrigin: string;
	export const makerWebsiteOrigin: string;
	export const googleTokenOrigin: string;
	/** The two roots the connectivity check sends HEAD requests to. */
	export const internetProbeUrls: string[];
	export const appleIdOrigin: string;
	export const googleAuthOrigin: string;
	export const googleDesktopClientId: string;
	/** Sent only with the desktop code exchange, never shown or logged. */
	export const googleDesktopClientSecret: string;
	export const googleMobileClientId: string;
	/** The mobile client's redirect scheme (its identifier read backwards). */
	export const googleMobileRedirectScheme: string;
	/** `client_id` of Apple's authorization address. */
	export const appleServicesId: string;
	/** Opens the legacy token snapshot that older versions left behind. */
	export const legacySnapshotPassword: string;
}
