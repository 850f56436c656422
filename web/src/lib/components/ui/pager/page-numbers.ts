// Which page buttons a pager shows.

/** Page numbers (1-based) around the current one, with "…" for the gaps. */
export function pageNumbers(pageIndex: number, pageCount: number, siblings: number): (number | '…')[] {
	const current = pageIndex + 1;
	const shown = new Set<number>([1, pageCount]);
	for (let p = current - siblings; p <= current + siblings; p++) if (p >= 1 && p <= pageCount) shown.add(p);
	const sorted = [...shown].sort((a, b) => a - b);
	const out: (number | '…')[] = [];
	sorted.forEach((p, i) => {
		if (i > 0 && p - sorted[i - 1] > 1) out.push('…');
		out.push(p);
	});
	return out;
}
