// @vitest-environment node
// The import-graph check run as `npm run check` runs it, on small trees laid
// out like src/: what it must find, and what it must let pass.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const script = join(__dirname, '..', 'scripts', 'check-imports.mjs');
let roots: string[] = [];

function tree(files: Record<string, string>): string {
	const root = mkdtempSync(join(tmpdir(), 'check-imports-'));
	roots.push(root);
	for (const [path, text] of Object.entries(files)) {
		mkdirSync(dirname(join(root, path)), { recursive: true });
		writeFileSync(join(root, path), text);
	}
	return root;
}

interface Findings {
	unresolved: string[];
	fileCycles: { files: string[] }[];
	folderLoops: { folders: string[] }[];
	floorBreaches: string[];
}

function check(root: string, json = true): { status: number | null; out: string; err: string; findings?: Findings } {
	const run = spawnSync(process.execPath, [script, '--root', root, ...(json ? ['--json'] : [])], { encoding: 'utf8' });
	return { status: run.status, out: run.stdout, err: run.stderr, findings: json ? JSON.parse(run.stdout) : undefined };
}

afterEach(() => {
	for (const root of roots) rmSync(root, { recursive: true, force: true });
	roots = [];
});

describe('check-imports', () => {
	it('finds file cycles and folder loops, direct or longer, through every kind of import', () => {
		const root = tree({
			// A cycle through an index file and a type-only import; a and b import each other.
			'lib/a/one.ts': "import { two } from '$lib/b';\nexport const one = two;\n",
			'lib/b/index.ts': "export { two } from './two';\n",
			'lib/b/two.ts': "import type { One } from '../a/one';\nexport const two = 2;\nexport type T = One;\n",
			// c -> d -> e -> c with no file cycle: a lazy import and a component's script close the loop.
			'lib/c/x.ts': "export const load = () => import('$lib/d/y');\n",
			'lib/c/w.ts': 'export const w = 1;\n',
			'lib/d/y.ts': "import Z from '$lib/e/Z.svelte';\nexport { Z };\n",
			'lib/e/Z.svelte': '<script lang="ts">\n\timport { w } from \'$lib/c/w\';\n</script>\n<p>{w}</p>\n',
			'lib/h/h.ts': "import { gone } from './missing';\nexport { gone };\n"
		});
		const { status, findings } = check(root);
		expect(status).toBe(1);
		expect(findings!.fileCycles.map((c) => c.files)).toEqual([['lib/a/one.ts', 'lib/b/index.ts', 'lib/b/two.ts']]);
		expect(findings!.folderLoops.map((l) => l.folders)).toEqual([
			['a', 'b'],
			['c', 'd', 'e']
		]);
		expect(findings!.unresolved).toEqual(["lib/h/h.ts:1: './missing'"]);
	});

	it('lets a layered tree pass: tests, routes, packages, SvelteKit modules and raw files add no loop', () => {
		const root = tree({
			'lib/low/low.ts':
				"import { writable } from 'svelte/store';\nimport page from '../../app.html?raw';\nexport const low = writable(page);\n",
			'lib/high/high.ts': "import { low } from '$lib/low/low';\nexport const high = low;\n",
			// A test may reach up; nothing imports it, so it closes no loop.
			'lib/low/low.test.ts': "import { high } from '$lib/high/high';\nexport { high };\n",
			'lib/components/Card.svelte': '<script lang="ts">\n\timport { high } from \'$lib/high/high\';\n</script>\n',
			'routes/+page.ts':
				"import type { PageLoad } from './$types';\nimport { goto } from '$app/navigation';\nimport '$lib/components/Card.svelte';\nexport const load: PageLoad = () => void goto;\n",
			'app.html': '<html></html>\n'
		});
		const { status, out, err } = check(root, false);
		expect(err).toBe('');
		expect(status).toBe(0);
		expect(out.trim()).toBe(
			'check-imports: 5 files, 0 file cycle(s), 0 folder loop(s), 0 import(s) up from components/ui, 0 unresolved import(s)'
		);
	});

	it('counts each sub-folder of components as a folder, and keeps components/ui at the bottom', () => {
		const root = tree({
			// Two screens that use each other's parts.
			'lib/components/horses/HorsePage.svelte':
				'<script lang="ts">\n\timport Table from \'$lib/components/analyses/Table.svelte\';\n</script>\n',
			'lib/components/horses/Photo.svelte': '<p></p>\n',
			'lib/components/analyses/Table.svelte':
				'<script lang="ts">\n\timport Photo from \'../horses/Photo.svelte\';\n</script>\n',
			// A primitive that reaches up, with no loop back.
			'lib/components/ui/pager/Pager.svelte':
				"<script lang=\"ts\">\n\timport { rows } from '$lib/components/charts/rows';\n\timport { t } from '$lib/i18n';\n</script>\n",
			'lib/components/charts/rows.ts': 'export const rows = 5;\n',
			'lib/i18n/index.ts': 'export const t = (key: string) => key;\n',
			// Screens using the primitives and the top-level components is the way down.
			'lib/components/Shared.svelte':
				'<script lang="ts">\n\timport Pager from \'$lib/components/ui/pager/Pager.svelte\';\n</script>\n',
			'lib/components/analyses/List.svelte':
				'<script lang="ts">\n\timport Shared from \'$lib/components/Shared.svelte\';\n</script>\n'
		});
		const { status, findings } = check(root);
		expect(status).toBe(1);
		expect(findings!.fileCycles).toEqual([]);
		expect(findings!.folderLoops.map((l) => l.folders)).toEqual([['components/analyses', 'components/horses']]);
		expect(findings!.floorBreaches).toEqual([
			'lib/components/ui/pager/Pager.svelte:2 imports lib/components/charts/rows.ts'
		]);
		const text = check(root, false);
		expect(text.err).toContain(
			'components/ui imports above itself: lib/components/ui/pager/Pager.svelte:2 imports lib/components/charts/rows.ts'
		);
	});

	it('names the imports that make each loop', () => {
		const root = tree({
			'lib/p/p.ts': "import { q } from '$lib/q/q';\nexport const p = q;\n",
			'lib/q/q.ts': "export const q = 1;\nexport const later = () => import('$lib/p/p');\n"
		});
		const { status, err } = check(root, false);
		expect(status).toBe(1);
		expect(err).toContain('loop: p -> q -> p');
		expect(err).toContain('lib/p/p.ts:1 imports lib/q/q.ts');
		expect(err).toContain('lib/q/q.ts:2 imports lib/p/p.ts');
	});
});
