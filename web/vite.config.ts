import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit()],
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
		environment: 'jsdom',
		restoreMocks: true,
		// Suites that load Svelte and the catalogues afresh take seconds on a busy machine.
		testTimeout: 20_000,
		unstubGlobals: true
	}
});
