// The list page's back-end query: stale answers are dropped, more rows are read
// in pages of 50 up to the wanted count, and the default query gives the
// store's list back without a request.
import { describe, expect, it, vi } from 'vitest';
import type { AnalysisFilters, AnalysisListPage } from '$lib/services/analyses';
import { AnalysesQuery, type QueryServices } from './analyses-query.svelte';

const page = (n: number, ids: string[], hasMore: boolean, totalCount = 140): AnalysisListPage => ({
	items: ids.map((analysisId) => ({ analysisId })),
	page: n,
	pageSize: 50,
	totalCount,
	hasMore
});

function services(overrides: Partial<QueryServices> = {}): QueryServices {
	return {
		listAnalyses: vi.fn(async () => page(1, ['a1', 'a2'], true)),
		listAnalysesPages: vi.fn(async (first: number, last: number) =>
			Array.from({ length: last - first + 1 }, (_, i) => page(first + i, [`p${first + i}`, 'a1'], first + i < 3))
		),
		loadMore: vi.fn(async () => {}),
		loadAll: vi.fn(async () => {}),
		...overrides
	};
}

describe('AnalysesQuery', () => {
	it('an answer overtaken by a newer query changes nothing', async () => {
		let release: (p: AnalysisListPage) => void = () => {};
		const slow = new Promise<AnalysisListPage>((r) => (release = r));
		const listAnalyses = vi.fn((_p: number, _s: number, f: AnalysisFilters) =>
			f.search === 'ab' ? slow : Promise.resolve(page(1, ['abc'], false, 1))
		);
		const query = new AnalysesQuery(services({ listAnalyses }));
		const first = query.change({ search: 'ab' });
		await query.change({ search: 'abc' });
		release(page(1, ['ab-1', 'ab-2'], true));
		await first;
		expect(query.results?.map((r) => r.analysisId)).toEqual(['abc']);
		expect([query.hasMore, query.totalCount, query.loadingMore]).toEqual([false, 1, false]);
	});

	it('more rows come in pages of 50 up to the wanted count, merged by id', async () => {
		const s = services();
		const query = new AnalysesQuery(s);
		await query.change({ sortBy: 'gait', sortDirection: 'asc' });
		await query.needMore(120);
		expect(s.listAnalysesPages).toHaveBeenCalledWith(2, 3, 50, { sortBy: 'gait', sortDirection: 'asc' });
		expect(query.results?.map((r) => r.analysisId)).toEqual(['a1', 'a2', 'p2', 'p3']);
		expect(query.hasMore).toBe(false);
		await query.needMore(200);
		expect(s.listAnalysesPages).toHaveBeenCalledTimes(1);
	});

	it('the default query drops the results without a request; without a query the store loads more', async () => {
		const s = services();
		const query = new AnalysesQuery(s);
		await query.change({ search: 'x' });
		await query.change({ search: '  ', sortBy: 'createdAt', sortDirection: 'desc' });
		expect(query.results).toBeNull();
		expect(s.listAnalyses).toHaveBeenCalledTimes(1);
		await query.needMore(25);
		await query.needMore(0, true);
		expect(s.loadMore).toHaveBeenCalledWith(25);
		expect(s.loadAll).toHaveBeenCalledTimes(1);
	});

	it('a failed query keeps the rows it had', async () => {
		const listAnalyses = vi
			.fn()
			.mockResolvedValueOnce(page(1, ['a1'], false, 1))
			.mockRejectedValueOnce(new Error('API error 500'));
		const query = new AnalysesQuery(services({ listAnalyses }));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await query.change({ search: 'a' });
		await query.change({ search: 'b' });
		expect(query.results?.map((r) => r.analysisId)).toEqual(['a1']);
		expect(query.loadingMore).toBe(false);
	});
});
