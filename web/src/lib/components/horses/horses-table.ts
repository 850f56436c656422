// The horses table's rules: sorting by header clicks, the name search, and
// paging that survives data changes.
import type { Horse } from '$lib/services/horses';
import type { TableState } from '$lib/stores/core-data-store.svelte';
import { parseServerDate } from '$lib/utils/server-date';

export const HORSES_PAGE_SIZE = 5;
export type Sorting = TableState['sorting'];
export const DEFAULT_SORTING: Sorting = [{ id: 'createdAt', desc: true }];
export const SORTABLE_COLUMNS = ['name', 'age', 'gender', 'breed', 'color', 'administratorName', 'createdAt'] as const;
export type SortableColumn = (typeof SORTABLE_COLUMNS)[number];

export const defaultTableState = (): TableState => ({
	pageIndex: 0,
	sorting: DEFAULT_SORTING.map((s) => ({ ...s })),
	search: ''
});

/** Not sorted → ascending → descending → back to newest first. */
export function nextSorting(current: Sorting, column: SortableColumn): Sorting {
	const entry = current[0];
	if (!entry || entry.id !== column) return [{ id: column, desc: false }];
	if (!entry.desc) return [{ id: column, desc: true }];
	return DEFAULT_SORTING.map((s) => ({ ...s }));
}

/** A new search text starts again from the first page. */
export const withSearch = (state: TableState, search: string): TableState => ({ ...state, search, pageIndex: 0 });

/** A header click sorts and starts again from the first page. */
export const withSorting = (state: TableState, column: SortableColumn): TableState => ({
	...state,
	sorting: nextSorting(state.sorting, column),
	pageIndex: 0
});

export function filterHorses(horses: Horse[], search: string): Horse[] {
	const needle = search.toLowerCase();
	if (!needle) return horses;
	return horses.filter((h) => (h.name ?? '').toLowerCase().includes(needle));
}

function sortValue(horse: Horse, column: string): string | number {
	const h = horse as Horse & Record<string, unknown>;
	if (column === 'createdAt') return parseServerDate(h.createdAt)?.getTime() ?? 0;
	if (column === 'age') return typeof h.age === 'number' ? h.age : Number(h.age) || 0;
	return String(h[column] ?? '').toLowerCase();
}

export function sortHorses(horses: Horse[], sorting: Sorting): Horse[] {
	const entry = sorting[0] ?? DEFAULT_SORTING[0];
	const sign = entry.desc ? -1 : 1;
	return [...horses].sort((a, b) => {
		const x = sortValue(a, entry.id);
		const y = sortValue(b, entry.id);
		return x < y ? -sign : x > y ? sign : 0;
	});
}

export const pageCountOf = (rows: number, size = HORSES_PAGE_SIZE): number => Math.max(1, Math.ceil(rows / size));

/** A page index beyond the last page moves to the last one (or 0). */
export function clampPageIndex(pageIndex: number, rows: number, size = HORSES_PAGE_SIZE): number {
	const last = pageCountOf(rows, size) - 1;
	return pageIndex > 0 && pageIndex > last ? last : Math.max(0, pageIndex);
}
