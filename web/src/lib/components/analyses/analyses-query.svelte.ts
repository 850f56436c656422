// The analyses list's back-end query: a non-default search or order reads the
// matching rows page by page (50 rows each); the default one gives the store's
// list back. Every new query makes the answers of earlier ones stale.
import {
	getAnalysesPage,
	getAnalysesPages,
	isDefaultAnalysesQuery,
	mergeAnalysisPages,
	type AnalysisFilters,
	type AnalysisListPage,
	type AnalysisRecord
} from '$lib/services/analyses';

export const QUERY_PAGE_SIZE = 50;

export interface QueryServices {
	listAnalyses(page: number, pageSize: number, filters: AnalysisFilters): Promise<AnalysisListPage>;
	listAnalysesPages(
		first: number,
		last: number,
		pageSize: number,
		filters: AnalysisFilters
	): Promise<AnalysisListPage[]>;
	/** The store's own paging, used while no query is active. */
	loadMore(count: number): Promise<void>;
	loadAll(): Promise<void>;
}

export const defaultQueryServices = (store: {
	loadMoreAnalyses(c: number): Promise<void>;
	loadAllAnalyses(): Promise<void>;
}): QueryServices => ({
	listAnalyses: getAnalysesPage,
	listAnalysesPages: getAnalysesPages,
	loadMore: (c) => store.loadMoreAnalyses(c),
	loadAll: () => store.loadAllAnalyses()
});

export class AnalysesQuery {
	/** Null while no back-end query is active. */
	results = $state<AnalysisRecord[] | null>(null);
	hasMore = $state(false);
	totalCount = $state(0);
	loadingMore = $state(false);
	#lastPage = 1;
	#generation = 0;
	#query: AnalysisFilters = {};

	constructor(private readonly services: QueryServices) {}

	get active(): boolean {
		return this.results !== null;
	}

	async change(query: AnalysisFilters): Promise<void> {
		this.#query = query;
		const generation = ++this.#generation;
		if (isDefaultAnalysesQuery(query)) {
			this.results = null;
			this.hasMore = false;
			this.totalCount = 0;
			this.#lastPage = 1;
			this.loadingMore = false;
			return;
		}
		this.loadingMore = true;
		try {
			const page = await this.services.listAnalyses(1, QUERY_PAGE_SIZE, query);
			if (generation !== this.#generation) return;
			this.results = page.items ?? [];
			this.hasMore = page.hasMore;
			this.totalCount = page.totalCount;
			this.#lastPage = 1;
		} catch (error) {
			console.error('Error querying analyses:', error);
		} finally {
			if (generation === this.#generation) this.loadingMore = false;
		}
	}

	/** The query run again (after a refresh of the store). */
	rerun(): Promise<void> {
		return this.change(this.#query);
	}

	/** More rows: `count` wanted, or every row of the query with `all`. */
	async needMore(count: number, all = false): Promise<void> {
		if (this.loadingMore) return;
		this.loadingMore = true;
		try {
			if (!this.active) {
				await (all ? this.services.loadAll() : this.services.loadMore(count));
				return;
			}
			if (!this.hasMore) return;
			const generation = this.#generation;
			const wanted = all ? this.totalCount : count;
			const first = this.#lastPage + 1;
			const last = Math.max(first, Math.ceil(wanted / QUERY_PAGE_SIZE));
			const pages = await this.services.listAnalysesPages(first, last, QUERY_PAGE_SIZE, this.#query);
			if (generation !== this.#generation || !pages.length) return;
			this.results = mergeAnalysisPages(this.results ?? [], pages);
			const end = pages[pages.length - 1];
			this.hasMore = end.hasMore;
			this.totalCount = end.totalCount;
			this.#lastPage = last;
		} catch (error) {
			console.error('Error querying analyses:', error);
		} finally {
			this.loadingMore = false;
		}
	}
}
