#!/usr/bin/env node
// Import-graph check of the page's own sources (web/src).
//
// Fails (exit 1) on
//   1. any cycle between files,
//   2. any loop between folders of src/lib: two folders that import each
//      other, directly or through a longer chain of folders, and
//   3. any import from components/ui into the rest of components/.
// The folders are the first level under src/lib (api, cache, services, ...),
// except that each sub-folder of components/ is a folder of its own
// (components/horses, components/ui, ...; the files directly in components/
// are the folder "components"). So screens may use one another's parts, but
// never both ways round.
// components/ui is the bottom floor of the components: buttons, dialogs,
// icons, pagers, the primitives every screen builds on. It may use what lies
// below components (i18n, utils, packages), never another folder of
// components/, so that any screen can use it without a loop.
//
// What counts as an import: every `import ... from`, `export ... from`,
// side-effect `import '...'` and `import('...')` in .ts/.js files and in the
// <script> blocks of .svelte files, type-only ones included. A type-only
// import creates no cycle when the code runs, but it ties the two modules
// together as firmly for whoever reads or moves them, and a folder that needs
// a higher folder's types is filed too low (or the types too high). Lazy
// `import()` calls are counted for the same reason; they only move the loop
// from load time to run time.
//
// Test files (*.test.ts) and test helpers (src/lib/testing, host/testing*)
// are part of the graph as well: a test may reach into any folder, and since
// nothing imports a test, that can add a folder edge but never a file cycle.
// To keep the folder check about the shipped code, tests' own imports are
// left out of the folder graph (they still count for file cycles).
//
// Usage: node scripts/check-imports.mjs [--root <dir>] [--json]
// --root checks another tree laid out like web/src (the check's own tests use
// it); --json prints the findings as one JSON document.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const sourceExtensions = ['.ts', '.js', '.svelte'];
// How an import without an extension finds its file, in the bundler's order.
const tryExtensions = ['.ts', '.js', '.svelte.ts', '.svelte.js', '.svelte', '.json'];

/** Every source file under `dir`, as absolute paths, in a stable order. */
function listSources(dir) {
	const out = [];
	const walk = (d) => {
		for (const entry of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
			const full = path.join(d, entry.name);
			if (entry.isDirectory()) {
				if (entry.name !== 'node_modules' && !entry.name.startsWith('.')) walk(full);
			} else if (sourceExtensions.some((ext) => entry.name.endsWith(ext)) && !entry.name.endsWith('.d.ts')) {
				out.push(full);
			}
		}
	};
	walk(dir);
	return out;
}

/** The script blocks of a Svelte component; markup cannot import. */
function svelteScripts(text) {
	const blocks = [];
	const re = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/g;
	let m;
	while ((m = re.exec(text)) !== null) blocks.push(m[2]);
	return blocks.join('\n');
}

/**
 * The module specifiers a file names, each with whether it is type-only.
 * @returns {{ specifier: string, typeOnly: boolean, line: number }[]}
 */
export function importsOf(file, text) {
	const code = file.endsWith('.svelte') ? svelteScripts(text) : text;
	const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
	const found = [];
	const add = (literal, typeOnly) => {
		const line = source.getLineAndCharacterOfPosition(literal.getStart(source)).line + 1;
		found.push({ specifier: literal.text, typeOnly, line });
	};
	const visit = (node) => {
		if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
			const clause = node.importClause;
			const typeOnly =
				!!clause &&
				(clause.isTypeOnly ||
					(!clause.name &&
						!!clause.namedBindings &&
						ts.isNamedImports(clause.namedBindings) &&
						clause.namedBindings.elements.length > 0 &&
						clause.namedBindings.elements.every((e) => e.isTypeOnly)));
			add(node.moduleSpecifier, typeOnly);
		} else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
			add(node.moduleSpecifier, node.isTypeOnly);
		} else if (
			ts.isCallExpression(node) &&
			node.expression.kind === ts.SyntaxKind.ImportKeyword &&
			node.arguments.length > 0 &&
			ts.isStringLiteralLike(node.arguments[0])
		) {
			add(node.arguments[0], false);
		} else if (
			ts.isImportTypeNode(node) &&
			ts.isLiteralTypeNode(node.argument) &&
			ts.isStringLiteral(node.argument.literal)
		) {
			// `typeof import('...')` and `import('...').Name` in types.
			add(node.argument.literal, true);
		}
		ts.forEachChild(node, visit);
	};
	visit(source);
	return found;
}

/**
 * The file a specifier names, or null when it is a package or one of
 * SvelteKit's own modules; undefined when it names one of ours that is not there.
 */
function resolve(specifier, fromFile, srcDir) {
	// Vite's `?raw`/`?url` suffixes read a file as text; the file is still the target.
	specifier = specifier.replace(/\?.*$/, '');
	// SvelteKit generates `./$types` per route; it holds types only.
	if (/(^|\/)\$types$/.test(specifier)) return null;
	let base;
	if (specifier === '$lib' || specifier.startsWith('$lib/')) base = path.join(srcDir, 'lib', specifier.slice(4));
	else if (specifier.startsWith('./') || specifier.startsWith('../') || specifier === '.' || specifier === '..')
		base = path.resolve(path.dirname(fromFile), specifier);
	else return null;
	const isFile = (p) => fs.existsSync(p) && fs.statSync(p).isFile();
	const candidates = [base, ...tryExtensions.map((ext) => base + ext)];
	if (base.endsWith('.js')) candidates.push(base.slice(0, -3) + '.ts');
	candidates.push(...['index.ts', 'index.js'].map((name) => path.join(base, name)));
	return candidates.find(isFile);
}

const isTest = (rel) => /\.test\.(ts|js)$/.test(rel);

/** The folder of src/lib a file belongs to for the folder check, or null. */
export function folderOf(rel) {
	const parts = rel.split('/');
	if (parts[0] !== 'lib' || parts.length < 3) return null;
	if (parts[1] === 'components' && parts.length > 3) return `components/${parts[2]}`;
	return parts[1];
}

/** Whether an import from folder `from` to folder `to` climbs out of the bottom floor. */
const climbsFromFloor = (from, to) =>
	from === 'components/ui' && to !== from && (to === 'components' || to.startsWith('components/'));

/** Strongly connected components (Tarjan), each sorted, in a stable order. */
function stronglyConnected(nodes, edges) {
	let index = 0;
	const idx = new Map();
	const low = new Map();
	const stack = [];
	const onStack = new Set();
	const out = [];
	const connect = (v) => {
		// Iterative, so a long chain of imports cannot overflow the stack.
		const work = [[v, 0]];
		idx.set(v, index);
		low.set(v, index);
		index++;
		stack.push(v);
		onStack.add(v);
		while (work.length) {
			const frame = work[work.length - 1];
			const [node, i] = frame;
			const next = [...(edges.get(node) ?? [])];
			if (i < next.length) {
				frame[1]++;
				const w = next[i];
				if (!idx.has(w)) {
					idx.set(w, index);
					low.set(w, index);
					index++;
					stack.push(w);
					onStack.add(w);
					work.push([w, 0]);
				} else if (onStack.has(w)) {
					low.set(node, Math.min(low.get(node), idx.get(w)));
				}
			} else {
				work.pop();
				if (work.length) {
					const parent = work[work.length - 1][0];
					low.set(parent, Math.min(low.get(parent), low.get(node)));
				}
				if (low.get(node) === idx.get(node)) {
					const group = [];
					let w;
					do {
						w = stack.pop();
						onStack.delete(w);
						group.push(w);
					} while (w !== node);
					out.push(group.sort());
				}
			}
		}
	};
	for (const n of nodes) if (!idx.has(n)) connect(n);
	return out.sort((a, b) => a[0].localeCompare(b[0]));
}

/** One shortest cycle through `start` that stays inside `group`. */
function cycleThrough(start, group, edges) {
	const inside = new Set(group);
	const prev = new Map([[start, null]]);
	const queue = [start];
	while (queue.length) {
		const v = queue.shift();
		for (const w of edges.get(v) ?? []) {
			if (!inside.has(w)) continue;
			if (w === start) {
				const loop = [v];
				for (let p = prev.get(v); p !== null; p = prev.get(p)) loop.push(p);
				return [...loop.reverse(), start];
			}
			if (!prev.has(w)) {
				prev.set(w, v);
				queue.push(w);
			}
		}
	}
	return [start, start];
}

/** Reads the tree and returns the findings. */
export function checkImports(srcDir) {
	const files = listSources(srcDir);
	const rel = (f) => path.relative(srcDir, f).split(path.sep).join('/');
	const fileEdges = new Map();
	/** For each folder edge, the file imports that make it: "a -> b" -> [where] */
	const folderEdges = new Map();
	const folderWhy = new Map();
	const unresolved = [];
	const floorBreaches = [];
	for (const file of files) {
		const from = rel(file);
		const targets = new Set();
		for (const { specifier, line } of importsOf(file, fs.readFileSync(file, 'utf8'))) {
			const target = resolve(specifier, file, srcDir);
			if (target === null) continue;
			if (target === undefined) {
				unresolved.push(`${from}:${line}: '${specifier}'`);
				continue;
			}
			if (!sourceExtensions.some((ext) => target.endsWith(ext))) continue; // JSON, CSS, ...
			const to = rel(target);
			targets.add(to);
			const fa = folderOf(from);
			const fb = folderOf(to);
			if (fa && fb && fa !== fb && !isTest(from)) {
				if (!folderEdges.has(fa)) folderEdges.set(fa, new Set());
				folderEdges.get(fa).add(fb);
				const key = `${fa} -> ${fb}`;
				if (!folderWhy.has(key)) folderWhy.set(key, []);
				folderWhy.get(key).push(`${from}:${line} imports ${to}`);
				if (climbsFromFloor(fa, fb)) floorBreaches.push(`${from}:${line} imports ${to}`);
			}
		}
		fileEdges.set(from, targets);
	}

	const fileCycles = stronglyConnected([...fileEdges.keys()], fileEdges)
		.filter((g) => g.length > 1 || fileEdges.get(g[0])?.has(g[0]))
		.map((g) => ({ files: g, example: cycleThrough(g[0], g, fileEdges) }));

	const folders = new Set([...folderEdges.keys(), ...[...folderEdges.values()].flatMap((s) => [...s])]);
	const folderLoops = stronglyConnected([...folders].sort(), folderEdges)
		.filter((g) => g.length > 1)
		.map((g) => {
			// One shortest loop through each folder of the group, each loop once:
			// short enough to read, and breaking them all breaks the group.
			const loops = new Map();
			for (const start of g) {
				const loop = cycleThrough(start, g, folderEdges);
				const key = [...loop.slice(0, -1)].sort().join(' ');
				if (!loops.has(key))
					loops.set(key, {
						loop,
						edges: loop.slice(0, -1).map((a, i) => ({
							edge: `${a} -> ${loop[i + 1]}`,
							imports: folderWhy.get(`${a} -> ${loop[i + 1]}`)
						}))
					});
			}
			return { folders: g, loops: [...loops.values()] };
		});

	return { files: files.length, unresolved, fileCycles, folderLoops, floorBreaches };
}

function main(argv) {
	const here = path.dirname(fileURLToPath(import.meta.url));
	let srcDir = path.resolve(here, '..', 'src');
	const rootAt = argv.indexOf('--root');
	if (rootAt >= 0) srcDir = path.resolve(argv[rootAt + 1]);
	const result = checkImports(srcDir);
	const failed =
		result.unresolved.length + result.fileCycles.length + result.folderLoops.length + result.floorBreaches.length > 0;
	if (argv.includes('--json')) {
		console.log(JSON.stringify(result, null, 2));
		return failed ? 1 : 0;
	}
	for (const u of result.unresolved) console.error(`unresolved import: ${u}`);
	for (const c of result.fileCycles) {
		console.error(`file cycle (${c.files.length} files): ${c.example.join(' -> ')}`);
		if (c.files.length > c.example.length - 1) console.error(`  all files in it: ${c.files.join(', ')}`);
	}
	for (const group of result.folderLoops) {
		console.error(`folders in a loop: ${group.folders.join(', ')}`);
		for (const { loop, edges } of group.loops) {
			console.error(`  loop: ${loop.join(' -> ')}`);
			for (const e of edges) {
				console.error(`    ${e.edge}`);
				for (const why of e.imports.slice(0, 3)) console.error(`      ${why}`);
				if (e.imports.length > 3) console.error(`      (${e.imports.length - 3} more)`);
			}
		}
	}
	for (const b of result.floorBreaches) console.error(`components/ui imports above itself: ${b}`);
	const summary =
		`check-imports: ${result.files} files, ${result.fileCycles.length} file cycle(s), ` +
		`${result.folderLoops.length} folder loop(s), ${result.floorBreaches.length} import(s) up from components/ui, ` +
		`${result.unresolved.length} unresolved import(s)`;
	(failed ? console.error : console.log)(summary);
	return failed ? 1 : 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	process.exitCode = main(process.argv.slice(2));
}
