// Which files of one of the app's video folders no record names any more.
import type { DirEntry } from '$lib/host/fs';

/** The file name of a stored path, split at "/" and at "\" (rows written on Windows). */
export function storedFileName(path: string): string {
	return (path.split(/[/\\]/).pop() ?? '').toLowerCase();
}

/**
 * Names of the folder's files that start with `prefix` (any case) and that no
 * path in `named` ends in; names compare without case. Folders and files of
 * other names are never taken.
 */
export function unnamedFiles(entries: DirEntry[], named: string[], prefix: string): string[] {
	const keep = new Set(named.filter(Boolean).map(storedFileName));
	const start = prefix.toLowerCase();
	return entries
		.filter((e) => e.isFile && e.name.toLowerCase().startsWith(start) && !keep.has(e.name.toLowerCase()))
		.map((e) => e.name);
}
