// Hands the page its build settings from config/build-settings.json (one
// profile: VELMORA_BUILD_PROFILE, "test" unless set; CMake passes its own) as
// the module "virtual:velmora/build-settings". Only the names below reach the
// page; page code reads them through src/lib/config/.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const MODULE_ID = 'virtual:velmora/build-settings';
const RESOLVED_ID = '\0' + MODULE_ID;
const SETTINGS_FILE = fileURLToPath(new URL('../config/build-settings.json', import.meta.url));

/** The page's settings of one profile. */
export function pageBuildSettings(profile = process.env.VELMORA_BUILD_PROFILE || 'test') {
	const all = JSON.parse(readFileSync(SETTINGS_FILE, 'utf8'));
	const chosen = all.profiles?.[profile];
	if (!chosen) throw new Error(`unknown build profile ${JSON.stringify(profile)} in ${SETTINGS_FILE}`);
	const s = { ...all.common, ...chosen };
	/** @param {string} name */
	const need = (name) => {
		if (typeof s[name] !== 'string' || s[name] === '') throw new Error(`build setting ${name} is missing`);
		return s[name];
	};
	return {
		profile,
		apiBaseUrl: `${need('backend_origin').replace(/\/+$/, '')}/api`,
		blobOrigin: need('blob_origin'),
		// The product website (a loopback fake in the test profile) and the maker's.
		websiteOrigin: need('website_origin').replace(/\/+$/, ''),
		makerWebsiteOrigin: need('maker_website_origin').replace(/\/+$/, ''),
		googleTokenOrigin: need('google_token_origin'),
		// The reachability probe: the blob store's root and one more outside root
		// (Google's token service; the fake back end in the test profile).
		internetProbeUrls: [`${need('blob_origin')}/`, `${need('internet_probe_origin')}/`],
		appleIdOrigin: need('apple_id_origin'),
		googleAuthOrigin: need('google_auth_origin'),
		googleDesktopClientId: need('google_desktop_client_id'),
		googleDesktopClientSecret: need('google_desktop_client_secret'),
		// The mobile client's identifier is its redirect scheme read backwards.
		googleMobileClientId: need('mobile_google_client_scheme').split('.').reverse().join('.'),
		googleMobileRedirectScheme: need('mobile_google_client_scheme'),
		appleServicesId: need('apple_services_id'),
		legacySnapshotPassword: need('legacy_snapshot_password')
	};
}

/** @returns {import('vite').Plugin} */
export function buildSettingsPlugin() {
	return {
		name: 'velmora-build-settings',
		/** @param {string} id */
		resolveId(id) {
			return id === MODULE_ID ? RESOLVED_ID : undefined;
		},
		/** @param {string} id */
		load(id) {
			if (id !== RESOLVED_ID) return undefined;
			this.addWatchFile(SETTINGS_FILE);
			const settings = pageBuildSettings();
			return Object.entries(settings)
				.map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};`)
				.join('\n');
		}
	};
}
