// The page's lint: the recommended rules of JavaScript, TypeScript and Svelte;
// layout is Prettier's, so the rules that would fight it are off.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default ts.config(
	js.configs.recommended,
	...ts.configs.recommended,
	...svelte.configs.recommended,
	prettier,
	...svelte.configs.prettier,
	{
		languageOptions: { globals: { ...globals.browser, ...globals.node } },
		rules: {
			// A leading underscore marks what is taken only to be left out.
			'@typescript-eslint/no-unused-vars': [
				'error',
				{ argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }
			],
			// The page is the root of its own scheme (no base path), so resolve() adds nothing to a link.
			'svelte/no-navigation-without-resolve': 'off',
			// It flags every Map, Set and Date in a rune module, most of them working values that
			// are never state; state here is declared with $state where it is meant.
			'svelte/prefer-svelte-reactivity': 'off',
			// A state reset by an effect when its source changes reads as what it is; the pairs it
			// flags are drafts the user edits and stay written out.
			'svelte/prefer-writable-derived': 'off',
			// A spaced mustache keeps a space that the markup's layout would otherwise drop.
			'svelte/no-useless-mustaches': 'off'
		}
	},
	{
		// Test doubles stand in for host and browser objects of any shape.
		files: ['**/*.test.ts', 'src/lib/host/testing.ts', 'src/lib/testing/**', 'tests/**'],
		rules: {
			'@typescript-eslint/no-explicit-any': 'off',
			'@typescript-eslint/no-this-alias': 'off'
		}
	},
	{
		files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
		languageOptions: {
			parserOptions: { projectService: true, extraFileExtensions: ['.svelte'], parser: ts.parser, svelteConfig }
		}
	},
	{
		ignores: ['build/', '.svelte-kit/', 'node_modules/', 'static/']
	}
);
