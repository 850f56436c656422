// Bundles one page module (PAGE_MODULE, below web/src/lib) into a script that an
// end-to-end test or benchmark puts into the running app's page, where it runs
// over the app's own bridge as window.__velmoraModule.
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { buildSettingsPlugin } from '../../web/build-settings.js';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
// The page's own copy, resolved from web/ (this file lies outside it).
const { svelte } = await import(createRequire(`${web}package.json`).resolve('@sveltejs/vite-plugin-svelte'));

export default {
	root: web,
	configFile: false,
	logLevel: 'warn',
	// Svelte compiles the stores written with runes (*.svelte.ts).
	plugins: [buildSettingsPlugin(), svelte({ configFile: false })],
	resolve: { alias: { $lib: `${web}src/lib` } },
	build: {
		outDir: process.env.PAGE_MODULE_OUT,
		emptyOutDir: true,
		minify: false,
		lib: {
			entry: `${web}src/lib/${process.env.PAGE_MODULE}`,
			formats: ['iife'],
			name: '__velmoraModule',
			fileName: () => 'module.js'
		}
	}
};
