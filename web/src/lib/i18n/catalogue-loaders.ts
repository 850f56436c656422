// One lazily loaded module per translated catalogue found in locales/; English
// is part of the main bundle and is not among them.
import type { CatalogueLoader } from './store.svelte';

const modules = import.meta.glob(['./locales/*.json', '!./locales/en.json']);

export const catalogueLoaders: Record<string, CatalogueLoader> = Object.fromEntries(
	Object.entries(modules).map(([path, load]) => [path.replace(/^.*\/(\w+)\.json$/, '$1'), load])
);
