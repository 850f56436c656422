import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { buildSettingsPlugin } from './build-settings.js';

export default defineConfig({
	plugins: [buildSettingsPlugin(), tailwindcss(), sveltekit()],
	// Vitest resolves Svelte's browser build, so components mount in jsdom.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
	build: {
		// Source maps would only grow the executable the page is compiled into.
		sourcemap: false,
		// SvelteKit's adapter step runs after the bundle and would always trip the
		// slow-plugin report.
		rolldownOptions: { checks: { bundlerTimings: false } }
	},
	test: {
		include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
		// One fake back end for the whole run; suites keep apart by session.
		globalSetup: ['tests/fake-backend.global.ts'],
		setupFiles: ['tests/jsdom-setup.ts'],
		reporters: ['default', './tests/skips-fail-under-ci.ts'],
		environment: 'jsdom',
		restoreMocks: true,
		unstubGlobals: true,
		// Suites that start the host (velmora-invoke) or talk to the fake back end
		// take longer when the whole run shares the machine's cores.
		testTimeout: 30000,
		hookTimeout: 30000
	}
});
