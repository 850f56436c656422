// Every text key the page's code names literally (`t('group.key')`) is in the
// English catalogue and in every translated one (the administrators' screens
// stay English), so no screen shows a bare key in any language.
import { describe, expect, it } from 'vitest';
import { lookupText, type MessageCatalogue } from './catalogue';

const sources = import.meta.glob<string>(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts'], {
	eager: true,
	query: '?raw',
	import: 'default'
});
const catalogues = import.meta.glob<MessageCatalogue>('./locales/*.json', { eager: true, import: 'default' });

const KEY_CALL = /(?<![\w$])t\(\s*(['"])([A-Za-z][\w-]*(?:\.[\w-]+)+)\1/g;

function keysUsed(): Map<string, string> {
	const used = new Map<string, string>();
	for (const [path, text] of Object.entries(sources))
		for (const match of text.matchAll(KEY_CALL)) if (!used.has(match[2])) used.set(match[2], path);
	return used;
}

const staysEnglish = (key: string) => /^(adminResult|horseSelect|pointsEditor)\./.test(key);

describe('the keys the code names', () => {
	const used = keysUsed();

	it('are found in the sources', () => {
		expect(used.size).toBeGreaterThan(1000);
		expect(used.has('common.close')).toBe(true);
	});

	it.each(Object.keys(catalogues).map((path) => [path.replace(/^.*\/(\w+)\.json$/, '$1'), catalogues[path]] as const))(
		'all have a text in the %s catalogue',
		(code, catalogue) => {
			const missing = [...used]
				.filter(([key]) => lookupText(catalogue, key) === undefined && (code === 'en' || !staysEnglish(key)))
				.map(([key, path]) => `${key} (${path})`);
			expect(missing).toEqual([]);
		}
	);
});
