// The user's horses and newest analyses in memory for the whole page: first
// from the offline snapshot, then revalidated against the back end when stale
// (two minutes), on reconnection, when the page becomes visible, or when a
// service announces a change on the invalidation bus.
import { writable, type Readable } from 'svelte/store';
import { connectivity, isAccessError } from '$lib/connectivity/connectivity';
import { Collections, offlineDb } from '$lib/offline/offline-db';
import {
	getAnalysesPage,
	getAnalysesPages,
	mergeAnalysisPages,
	type AnalysisRecord
} from '$lib/services/analyses';
import { getHorses, type Horse } from '$lib/services/horses';
import { currentAccountGeneration, isAccountGenerationCurrent } from '$lib/api/session-link';
import { provideCoreDataAccess } from '$lib/services/sync-store';
import { onInvalidation, type InvalidatedResource } from '$lib/offline/invalidation';
import { registerAccountStore } from '$lib/account/account-stores';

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
	lastAnalysesSync: null
});

const isStale = (at: number | null) => at === null || Date.now() - at >= STALE_AFTER_MS;

function createCoreDataStore() {
	let state = initial();
	const store = writable<CoreDataState>(state);
	let nextPage = 2;
	let epoch = 0;
	let hydration: Promise<void> | null = null;
	let horsesRun: Promise<void> | null = null;
	let analysesRun: Promise<void> | null = null;
	let loadAll: Promise<void> | null = null;
	let started = false;

	const set = (patch: Partial<CoreDataState>) => {
		state = { ...state, ...patch };
		store.set(state);
	};

	/** An operation's ticket: its results apply only while the epoch and the account hold. */
	const ticket = () => {
		const e = epoch;
		const g = currentAccountGeneration();
		return () => e === epoch && isAccountGenerationCurrent(g);
	};

	async function readSnapshot(resources: Resource[], valid: () => boolean): Promise<void> {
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
		set(patch);
	}

	function hydrate(): Promise<void> {
		if (!hydration) {
			const valid = ticket();
			hydration = readSnapshot(BOTH, valid)
				.catch((error) => console.warn('[CoreData] Could not hydrate SQLite snapshots:', error))
				.finally(() => {
					if (valid()) set({ hydrated: true });
				});
		}
		return hydration;
	}

	async function revalidateHorses(force: boolean): Promise<void> {
		const valid = ticket();
		await hydrate();
		if (!valid() || !connectivity.isOnline || !(force || isStale(state.lastHorsesSync))) return;
		if (horsesRun) return horsesRun;
		horsesRun = (async () => {
			set({ refreshingHorses: true });
			try {
				const horses = await getHorses(false);
				const at = await offlineDb.getLastSyncedAt(Collections.HORSES);
				if (valid()) set({ horses, lastHorsesSync: at });
			} catch (error) {
				if (valid() && isAccessError(error)) set({ horses: [], lastHorsesSync: null });
				console.warn('[CoreData] Horse revalidation failed; keeping saved snapshot:', error);
			} finally {
				if (valid()) set({ refreshingHorses: false });
			}
		})().finally(() => {
			if (valid()) horsesRun = null;
		});
		return horsesRun;
	}

	async function revalidateAnalyses(force: boolean): Promise<void> {
		const valid = ticket();
		await hydrate();
		if (!valid() || !connectivity.isOnline || !(force || isStale(state.lastAnalysesSync))) return;
		if (analysesRun) return analysesRun;
		analysesRun = (async () => {
			set({ refreshingAnalyses: true });
			try {
				const page = await getAnalysesPage(1, ANALYSES_PAGE_SIZE);
				if (!valid()) return;
				const ids = new Set(page.items.map((a) => a.analysisId));
				const list = [...page.items, ...state.analyses.filter((a) => !ids.has(a.analysisId))].slice(
					0,
					page.totalCount
				);
				nextPage = Math.ceil(list.length / ANALYSES_PAGE_SIZE) + 1;
				const at = await offlineDb.getLastSyncedAt(Collections.ANALYSES);
				if (valid()) {
					set({
						analyses: list,
						analysesTotal: page.totalCount,
						analysesHasMore: list.length < page.totalCount,
						lastAnalysesSync: at
					});
				}
			} catch (error) {
				if (valid() && isAccessError(error)) {
					set({ analyses: [], analysesTotal: 0, analysesHasMore: false, lastAnalysesSync: null });
				}
				console.warn('[CoreData] Analysis revalidation failed; keeping saved snapshot:', error);
			} finally {
				if (valid()) set({ refreshingAnalyses: false });
			}
		})().finally(() => {
			if (valid()) analysesRun = null;
		});
		return analysesRun;
	}

	async function refresh(resources: Resource[] = BOTH, force = false): Promise<void> {
		await Promise.all([
			resources.includes('horses') ? revalidateHorses(force) : null,
			resources.includes('analyses') ? revalidateAnalyses(force) : null
		]);
	}

	async function ensure(resources: Resource[] = BOTH): Promise<void> {
		const valid = ticket();
		await hydrate();
		if (!valid()) return;
		const running = refresh(resources);
		const empty =
			(resources.includes('horses') && state.horses.length === 0) ||
			(resources.includes('analyses') && state.analyses.length === 0);
		if (empty && connectivity.isOnline) await running;
		else running.catch(() => {});
	}

	async function loadMoreAnalyses(target = 0): Promise<void> {
		const valid = ticket();
		await hydrate();
		if (!valid()) return;
		if (!state.analysesHasMore || analysesRun) return analysesRun ?? undefined;
		analysesRun = (async () => {
			set({ refreshingAnalyses: true });
			try {
				const last = Math.max(nextPage, Math.ceil(target / ANALYSES_PAGE_SIZE));
				const pages = await getAnalysesPages(nextPage, last, ANALYSES_PAGE_SIZE);
				if (!valid() || pages.length === 0) return;
				const final = pages[pages.length - 1]!;
				set({
					analyses: mergeAnalysisPages(state.analyses, pages),
					analysesTotal: final.totalCount,
					analysesHasMore: final.hasMore
				});
				nextPage = last + 1;
			} finally {
				if (valid()) set({ refreshingAnalyses: false });
			}
		})().finally(() => {
			if (valid()) analysesRun = null;
		});
		return analysesRun;
	}

	function loadAllAnalyses(): Promise<void> {
		if (!loadAll) {
			const valid = ticket();
			loadAll = (async () => {
				// Whether more exist is known once the snapshot is read.
				await hydrate();
				while (valid() && state.analysesHasMore) {
					const before = state.analyses.length;
					await loadMoreAnalyses(state.analysesTotal);
					if (state.analyses.length === before) break;
				}
			})().finally(() => {
				loadAll = null;
			});
		}
		return loadAll;
	}

	function start(): () => void {
		if (typeof document === 'undefined') return () => {};
		if (started) return () => {};
		started = true;
		void hydrate().then(() => refresh(BOTH, false));
		const offBus = onInvalidation((event) => {
			const resources = [...event.resources];
			const valid = ticket();
			void readSnapshot(resources, valid)
				.catch((error) => console.warn('[CoreData] Could not hydrate SQLite snapshots:', error))
				.then(() => (event.revalidate ? refresh(resources, true) : undefined));
		});
		const offReconnect = connectivity.onReconnect(() => refresh(BOTH, true));
		const onVisible = () => {
			if (document.visibilityState === 'visible') void refresh(BOTH, false);
		};
		document.addEventListener('visibilitychange', onVisible);
		return () => {
			offBus();
			offReconnect();
			document.removeEventListener('visibilitychange', onVisible);
			started = false;
		};
	}

	function reset(): void {
		epoch += 1;
		hydration = null;
		horsesRun = null;
		analysesRun = null;
		loadAll = null;
		nextPage = 2;
		set(initial());
	}

	const readable: Readable<CoreDataState> = { subscribe: store.subscribe };
	return {
		subscribe: readable.subscribe,
		get horses() {
			return state.horses;
		},
		get analyses() {
			return state.analyses;
		},
		get hydrated() {
			return state.hydrated;
		},
		get refreshingHorses() {
			return state.refreshingHorses;
		},
		get refreshingAnalyses() {
			return state.refreshingAnalyses;
		},
		get analysesTotal() {
			return state.analysesTotal;
		},
		get analysesHasMore() {
			return state.analysesHasMore;
		},
		get lastHorsesSync() {
			return state.lastHorsesSync;
		},
		get lastAnalysesSync() {
			return state.lastAnalysesSync;
		},
		start,
		ensure,
		refresh,
		loadMoreAnalyses,
		loadAllAnalyses,
		reset
	};
}

export const coreDataStore = createCoreDataStore();

// The sync refreshes horses and analyses through this store.
provideCoreDataAccess({
	refresh: (resources, force) => coreDataStore.refresh(resources, force),
	horses: () => coreDataStore.horses
});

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

registerAccountStore('coreDataStore', coreDataStore);
