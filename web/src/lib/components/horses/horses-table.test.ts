import { describe, expect, it } from 'vitest';
import type { Horse } from '$lib/services/horses';
import {
	clampPageIndex,
	defaultTableState,
	filterHorses,
	nextSorting,
	sortHorses,
	withSearch,
	withSorting
} from './horses-table';

const horses: Horse[] = [
	{ horseId: 'a', name: 'bella', createdAt: '2024-01-03T10:00:00' },
	{ horseId: 'b', name: 'Aster', createdAt: '2024-01-05T10:00:00' },
	{ horseId: 'c', name: 'Spirit', createdAt: 'not a date' },
	{ horseId: 'd', name: 'Jasper', createdAt: '2024-01-04T10:00:00Z' }
];
const ids = (list: Horse[]) => list.map((h) => h.horseId);

describe('sorting', () => {
	it('cycles a column through ascending, descending and back to newest first', () => {
		let state = defaultTableState();
		const seen: string[] = [];
		for (let i = 0; i < 3; i++) {
			state = withSorting({ ...state, pageIndex: 2 }, 'name');
			expect(state.pageIndex).toBe(0);
			seen.push(ids(sortHorses(horses, state.sorting)).join(''));
		}
		expect(seen).toEqual(['badc', 'cdab', 'bdac']);
		expect(state.sorting).toEqual([{ id: 'createdAt', desc: true }]);
	});

	it('starts another column ascending', () => {
		expect(nextSorting([{ id: 'name', desc: true }], 'age')).toEqual([{ id: 'age', desc: false }]);
	});
});

describe('search and paging', () => {
	it('a search filters by name ignoring case and returns to the first page; clearing keeps it', () => {
		const searched = withSearch({ ...defaultTableState(), pageIndex: 2 }, 'SP');
		expect(searched.pageIndex).toBe(0);
		expect(ids(filterHorses(horses, searched.search))).toEqual(['c', 'd']);
		expect(withSearch(searched, '').pageIndex).toBe(0);
	});

	it.each([
		['deleting the only horse of page 2', 1, 5, 0],
		['six horses keep page 2', 1, 6, 1],
		['a page past the end moves to the last', 4, 11, 2],
		['no rows at all', 3, 0, 0],
		['the first page stays', 0, 0, 0]
	])('%s', (_, pageIndex, rows, expected) => {
		expect(clampPageIndex(pageIndex, rows)).toBe(expected);
	});
});
