// Bundles one page module (PAGE_MODULE, below web/src/lib) into a script that an
// end-to-end test or benchmark puts into the running app's page, where it runs
// over the app's own bridge as window.__velmoraModule.
import base from './check_rules.vite.config.mjs';

export default {
	...base,
	build: {
		...base.build,
		outDir: process.env.PAGE_MODULE_OUT,
		lib: {
			entry: `${base.root}src/lib/${process.env.PAGE_MODULE}`,
			formats: ['iife'],
			name: '__velmoraModule',
			fileName: () => 'module.js'
		}
	}
};
