// The user's horses and newest analyses in memory for the whole page: first
// from the offline snapshot, then revalidated against the back end when stale
// (two minutes), on reconnection, when the page becomes visible, or when a
// service announces a change on the invalidation bus.
import { connectivity, isAccessError } from '$lib/connectivity/connectivity.svelte';
import { Collections, offlineDb } from '$lib/offline/offline-db';
import { getAnalysesPage, getAnalysesPages, mergeAnalysisPages, type AnalysisRecord } from '$lib/services/analyses';
import { getHorses, type Horse } from '$lib/services/horses';
import { currentAccountGeneration, isAccountGenerationCurrent } from '$lib/api/session-link';
import { onInvalidation, type InvalidatedResource } from '$lib/offline/invalidation';

export const STALE_AFTER_MS = 120000;
export const ANALYSES_PAGE_SIZE = 50;

export interface CoreDataState {
	horses: Horse[];
	analyses: AnalysisRecord[];
	hydrated: boolean;
	refreshingHorses: boolean;
	refreshingAnalyses: boolean;
	analysesTotal: number;
	analysesHasMore: boolean;
	lastHorsesSync: number | null;
	lastAnalysesSync: number | null;
	/** The last refresh of the horses failed (the back end failed or answered no list); the copy stands. */
	horsesRefreshFailed: boolean;
}

type Resource = InvalidatedResource;
const BOTH: Resource[] = ['horses', 'analyses'];

const initial = (): CoreDataState => ({
	horses: [],
	analyses: [],
	hydrated: false,
	refreshingHorses: false,
	refreshingAnalyses: false,
	analysesTotal: 0,
	analysesHasMore: false,
	lastHorsesSync: null,
	lastAnalysesSync: null,
	horsesRefreshFailed: false
});

const isStale = (at: number | null) => at === null || Date.now() - at >= STALE_AFTER_MS;

export class CoreDataStore implements CoreDataState {
	horses = $state.raw<Horse[]>([]);
	analyses = $state.raw<AnalysisRecord[]>([]);
	hydrated = $state(false);
	refreshingHorses = $state(false);
	refreshingAnalyses = $state(false);
	analysesTotal = $state(0);
	analysesHasMore = $state(false);
	lastHorsesSync = $state<number | null>(null);
	lastAnalysesSync = $state<number | null>(null);
	horsesRefreshFailed = $state(false);

	#nextPage = 2;
	#epoch = 0;
	#hydration: Promise<void> | null = null;
	/** Each list's one running load, whose results the ticket of its start guards. */
	#runs: Record<Resource, Promise<void> | null> = { horses: null, analyses: null };
	#loadAll: Promise<void> | null = null;
	#started = false;

	#set(patch: Partial<CoreDataState>): void {
		Object.assign(this, patch);
	}

	/** An operation's ticket: its results apply only while the epoch and the account hold. */
	#ticket(): () => boolean {
		const e = this.#epoch;
		const g = currentAccountGeneration();
		return () => e === this.#epoch && isAccountGenerationCurrent(g);
	}

	async #readSnapshot(resources: Resource[], valid: () => boolean): Promise<void> {
		const [horses, analyses] = await Promise.all([
			resources.includes('horses')
				? Promise.all([offlineDb.getAll(Collections.HORSES), offlineDb.getLastSyncedAt(Collections.HORSES)])
				: null,
			resources.includes('analyses')
				? Promise.all([
						offlineDb.getPage(Collections.ANALYSES, ANALYSES_PAGE_SIZE, 0),
						offlineDb.getLastSyncedAt(Collections.ANALYSES)
					])
				: null
		]);
		if (!valid()) return;
		const patch: Partial<CoreDataState> = {};
		if (horses) Object.assign(patch, { horses: horses[0] as Horse[], lastHorsesSync: horses[1] });
		if (analyses) {
			const list = analyses[0] as AnalysisRecord[];
			Object.assign(patch, {
				analyses: list,
				analysesTotal: list.length,
				analysesHasMore: list.length === ANALYSES_PAGE_SIZE,
				lastAnalysesSync: analyses[1]
			});
		}
		this.#set(patch);
	}

	#hydrate(): Promise<void> {
		if (!this.#hydration) {
			const valid = this.#ticket();
			this.#hydration = this.#readSnapshot(BOTH, valid)
				.catch((error) => console.warn('[CoreData] Could not hydrate SQLite snapshots:', error))
				.finally(() => {
					if (valid()) this.hydrated = true;
				});
		}
		return this.#hydration;
	}

	/** Starts the list's run: its refreshing flag is up meanwhile. */
	#run(resource: Resource, valid: () => boolean, work: () => Promise<void>): Promise<void> {
		const flag = resource === 'horses' ? 'refreshingHorses' : 'refreshingAnalyses';
		const run = (async () => {
			this[flag] = true;
			try {
				await work();
			} finally {
				if (valid()) this[flag] = false;
			}
		})().finally(() => {
			if (valid()) this.#runs[resource] = null;
		});
		this.#runs[resource] = run;
		return run;
	}

	async #revalidateHorses(force: boolean): Promise<void> {
		const valid = this.#ticket();
		await this.#hydrate();
		if (!valid() || !connectivity.isOnline || !(force || isStale(this.lastHorsesSync))) return;
		if (this.#runs.horses) return this.#runs.horses;
		return this.#run('horses', valid, async () => {
			try {
				const horses = await getHorses(false);
				const at = await offlineDb.getLastSyncedAt(Collections.HORSES);
				if (valid()) this.#set({ horses, lastHorsesSync: at, horsesRefreshFailed: false });
			} catch (error) {
				if (valid() && isAccessError(error))
					this.#set({ horses: [], lastHorsesSync: null, horsesRefreshFailed: false });
				else if (valid()) this.horsesRefreshFailed = true;
				console.warn('[CoreData] Horse revalidation failed; keeping saved snapshot:', error);
			}
		});
	}

	async #revalidateAnalyses(force: boolean): Promise<void> {
		const valid = this.#ticket();
		await this.#hydrate();
		if (!valid() || !connectivity.isOnline || !(force || isStale(this.lastAnalysesSync))) return;
		if (this.#runs.analyses) return this.#runs.analyses;
		return this.#run('analyses', valid, async () => {
			try {
				const page = await getAnalysesPage(1, ANALYSES_PAGE_SIZE);
				if (!valid()) return;
				const ids = new Set(page.items.map((a) => a.analysisId));
				const list = [...page.items, ...this.analyses.filter((a) => !ids.has(a.analysisId))].slice(0, page.totalCount);
				this.#nextPage = Math.ceil(list.length / ANALYSES_PAGE_SIZE) + 1;
				const at = await offlineDb.getLastSyncedAt(Collections.ANALYSES);
				if (valid()) {
					this.#set({
						analyses: list,
						analysesTotal: page.totalCount,
						analysesHasMore: list.length < page.totalCount,
						lastAnalysesSync: at
					});
				}
			} catch (error) {
				if (valid() && isAccessError(error)) {
					this.#set({ analyses: [], analysesTotal: 0, analysesHasMore: false, lastAnalysesSync: null });
				}
				console.warn('[CoreData] Analysis revalidation failed; keeping saved snapshot:', error);
			}
		});
	}

	refresh = async (resources: Resource[] = BOTH, force = false): Promise<void> => {
		await Promise.all([
			resources.includes('horses') ? this.#revalidateHorses(force) : null,
			resources.includes('analyses') ? this.#revalidateAnalyses(force) : null
		]);
	};

	ensure = async (resources: Resource[] = BOTH): Promise<void> => {
		const valid = this.#ticket();
		await this.#hydrate();
		if (!valid()) return;
		const running = this.refresh(resources);
		const empty =
			(resources.includes('horses') && this.horses.length === 0) ||
			(resources.includes('analyses') && this.analyses.length === 0);
		if (empty && connectivity.isOnline) await running;
		else running.catch(() => {});
	};

	loadMoreAnalyses = async (target = 0): Promise<void> => {
		const valid = this.#ticket();
		await this.#hydrate();
		if (!valid()) return;
		if (!this.analysesHasMore || this.#runs.analyses) return this.#runs.analyses ?? undefined;
		return this.#run('analyses', valid, async () => {
			const last = Math.max(this.#nextPage, Math.ceil(target / ANALYSES_PAGE_SIZE));
			const pages = await getAnalysesPages(this.#nextPage, last, ANALYSES_PAGE_SIZE);
			if (!valid() || pages.length === 0) return;
			const final = pages[pages.length - 1]!;
			this.#set({
				analyses: mergeAnalysisPages(this.analyses, pages),
				analysesTotal: final.totalCount,
				analysesHasMore: final.hasMore
			});
			this.#nextPage = last + 1;
		});
	};

	loadAllAnalyses = (): Promise<void> => {
		if (!this.#loadAll) {
			const valid = this.#ticket();
			this.#loadAll = (async () => {
				// Whether more exist is known once the snapshot is read.
				await this.#hydrate();
				while (valid() && this.analysesHasMore) {
					const before = this.analyses.length;
					await this.loadMoreAnalyses(this.analysesTotal);
					if (this.analyses.length === before) break;
				}
			})().finally(() => {
				this.#loadAll = null;
			});
		}
		return this.#loadAll;
	};

	start = (): (() => void) => {
		if (typeof document === 'undefined') return () => {};
		if (this.#started) return () => {};
		this.#started = true;
		void this.#hydrate().then(() => this.refresh(BOTH, false));
		const offBus = onInvalidation((event) => {
			const resources = [...event.resources];
			const valid = this.#ticket();
			void this.#readSnapshot(resources, valid)
				.catch((error) => console.warn('[CoreData] Could not hydrate SQLite snapshots:', error))
				.then(() => (event.revalidate ? this.refresh(resources, true) : undefined));
		});
		const offReconnect = connectivity.onReconnect(() => this.refresh(BOTH, true));
		const onVisible = () => {
			if (document.visibilityState === 'visible') void this.refresh(BOTH, false);
		};
		document.addEventListener('visibilitychange', onVisible);
		return () => {
			offBus();
			offReconnect();
			document.removeEventListener('visibilitychange', onVisible);
			this.#started = false;
		};
	};

	reset = (): void => {
		this.#epoch += 1;
		this.#hydration = null;
		this.#runs = { horses: null, analyses: null };
		this.#loadAll = null;
		this.#nextPage = 2;
		this.#set(initial());
	};
}

export const coreDataStore = new CoreDataStore();

export interface TableState {
	pageIndex: number;
	sorting: { id: string; desc: boolean }[];
	search: string;
}

const tableStates = new Map<string, TableState>();

export const tableStateMemory = {
	getTableState(key: string): TableState | undefined {
		if (!key) return undefined;
		return tableStates.get(key);
	},
	saveTableState(key: string, state: TableState): void {
		if (!key) return;
		tableStates.set(key, {
			pageIndex: state.pageIndex,
			sorting: state.sorting.map((s) => ({ id: s.id, desc: s.desc })),
			search: state.search
		});
	}
};
