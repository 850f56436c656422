// Bundles the page's check rules into one script that an end-to-end test puts
// into the running app's page, so they run there over the app's own bridge.
import { fileURLToPath } from 'node:url';
import { buildSettingsPlugin } from '../../web/build-settings.js';

const web = fileURLToPath(new URL('../../web/', import.meta.url));

export default {
	root: web,
	configFile: false,
	logLevel: 'warn',
	plugins: [buildSettingsPlugin()],
	resolve: { alias: { $lib: `${web}src/lib` } },
	build: {
		outDir: process.env.CHECK_RULES_OUT,
		emptyOutDir: true,
		minify: false,
		lib: { entry: `${web}src/lib/video-check/index.ts`, formats: ['iife'], name: '__velmoraCheckRules', fileName: () => 'check-rules.js' }
	}
};
