import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// CMake builds the page straight into its own binary folder; a plain
// `npm run build` writes to web/build.
const out = process.env.VELMORA_WEB_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// A single-page app: every path the host does not find falls back to index.html.
		adapter: adapter({ pages: out, assets: out, fallback: 'index.html', precompress: false, strict: true }),
		appDir: '_app',
		// The host sends the CSP header itself and hashes the inline scripts of each
		// HTML file it serves, so SvelteKit must not add a policy of its own.
		csp: { mode: 'auto', directives: {}, reportOnly: {} },
		// Styles stay in files: only the template's own style block carries the nonce.
		inlineStyleThreshold: 0,
		output: { bundleStrategy: 'split', preloadStrategy: 'modulepreload' },
		paths: { relative: false }
	},
	vitePlugin: {
		// Our own components are always in runes mode; libraries keep the mode they were written in.
		dynamicCompileOptions: ({ filename, compileOptions }) =>
			!filename.includes('/node_modules/') && compileOptions.runes === undefined ? { runes: true } : undefined
	}
};

export default config;
