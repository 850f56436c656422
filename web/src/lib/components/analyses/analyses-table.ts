// The analyses table's rules: the back-end query it asks for, header sorting,
// local search and order (a horse's own table), the pager's counting and the
// requests for more rows, compare locking and what a row click does.
import type { AnalysisFilters, AnalysisRecord, AnalysisSortKey } from '$lib/services/analyses';
import type { TableState } from '$lib/stores/core-data-store.svelte';
import { parseServerDate } from '$lib/utils/server-date';
import { formatDecimal } from '$lib/utils/locale-format';

export const PAGE_SIZE = 5;
export const SEARCH_MAX = 100;
export const QUERY_DELAY_MS = 300;

/** An analysis as the table reads it (list item of the back end). */
export type AnalysisRow = AnalysisRecord & {
	id?: string;
	steps?: Record<string, unknown>;
	findingLevel?: string;
	analysisQualityLabel?: string;
	qualityScores?: { analysisQuality?: { score?: number; label?: string } } & Record<string, unknown>;
	errorMessage?: string;
	analysisWarning?: string;
	canDelete?: boolean;
	[field: string]: unknown;
};

export type Sorting = TableState['sorting'];
export const defaultSorting = (): Sorting => [{ id: 'createdAt', desc: true }];
export const defaultTableState = (): TableState => ({ pageIndex: 0, sorting: defaultSorting(), search: '' });

export const SORT_COLUMNS: Record<string, AnalysisSortKey> = {
	horse: 'horseName',
	createdAt: 'createdAt',
	videoLength: 'videoLength',
	gait: 'gait',
	anomaliesDetected: 'anomaliesDetected',
	status: 'status',
	quality: 'quality'
};

export const rowId = (row: AnalysisRow): string => String(row.analysisId ?? row.id ?? '');

export const isDefaultSorting = (sorting: Sorting): boolean =>
	!sorting[0] || (sorting[0].id === 'createdAt' && sorting[0].desc);

/** Another column sorts ascending, then descending, then the default order comes back. */
export function nextSorting(current: Sorting, column: string): Sorting {
	const entry = current[0];
	if (!entry || entry.id !== column) return [{ id: column, desc: false }];
	if (!entry.desc) return [{ id: column, desc: true }];
	return defaultSorting();
}

/** The search text as the back end gets it: trimmed, at most 100 characters. */
export const querySearch = (text: string): string => text.trim().slice(0, SEARCH_MAX);

export function tableQuery(state: TableState): AnalysisFilters {
	const entry = state.sorting[0] ?? defaultSorting()[0];
	const search = querySearch(state.search);
	return {
		...(search ? { search } : {}),
		sortBy: SORT_COLUMNS[entry.id] ?? 'createdAt',
		sortDirection: entry.desc ? 'desc' : 'asc'
	};
}

export const isDefaultState = (state: TableState): boolean => !state.search.trim() && isDefaultSorting(state.sorting);

const timeOf = (value: unknown): number | null => parseServerDate(value)?.getTime() ?? null;

export function qualityScoreOf(row: AnalysisRow): number | null {
	if (typeof row.analysisQualityScore === 'number') return row.analysisQualityScore;
	const nested = row.qualityScores?.analysisQuality?.score;
	return typeof nested === 'number' ? nested : null;
}

export function qualityLabelOf(row: AnalysisRow): string | undefined {
	return row.analysisQualityLabel ?? row.qualityScores?.analysisQuality?.label;
}

/** Rows that hold the search text (a table that searches on the device). */
export function filterRows(
	rows: AnalysisRow[],
	search: string,
	displayStatus: (row: AnalysisRow) => string,
	formatDateTime: (value: unknown) => string
): AnalysisRow[] {
	const needle = search.trim().toLowerCase();
	if (!needle) return rows;
	return rows.filter((row) =>
		[row.horseName, row.status, displayStatus(row), row.gait, row.note, formatDateTime(row.createdAt)].some((v) =>
			String(v ?? '')
				.toLowerCase()
				.includes(needle)
		)
	);
}

function sortValue(row: AnalysisRow, column: string): number | string | null {
	switch (column) {
		case 'createdAt':
			return timeOf(row.createdAt) ?? 0;
		case 'videoLength':
		case 'anomaliesDetected':
			return Number(row[column] ?? 0) || 0;
		case 'gait':
		case 'status':
			return String(row[column] ?? '').toLowerCase();
		case 'quality':
			return qualityScoreOf(row) ?? -1;
		default:
			return null;
	}
}

/** Local order; the horse column has none, so the data keeps its order then. */
export function sortRows(rows: AnalysisRow[], sorting: Sorting): AnalysisRow[] {
	const entry = sorting[0] ?? defaultSorting()[0];
	if (sortValue(rows[0] ?? ({} as AnalysisRow), entry.id) === null) return rows;
	const sign = entry.desc ? -1 : 1;
	return [...rows].sort((a, b) => {
		const x = sortValue(a, entry.id)!;
		const y = sortValue(b, entry.id)!;
		return x < y ? -sign : x > y ? sign : 0;
	});
}

/** Rows the pager counts: with a back-end query and more to come, the announced total. */
export const pagerRowCount = (rows: number, serverQuery: boolean, hasMore: boolean, totalCount: number): number =>
	serverQuery && hasMore ? Math.max(rows, totalCount) : rows;

export const pageCountOf = (rows: number): number => Math.max(1, Math.ceil(rows / PAGE_SIZE));

/**
 * Going to page p (1-based, as the pager shows it): with more rows to come and
 * the page near or past the loaded end, ask for the rows up to the page after it.
 */
export function rowsWantedOnGoTo(page: number, rows: number, hasMore: boolean, loadingMore: boolean): number | null {
	return hasMore && page * PAGE_SIZE >= rows - PAGE_SIZE && !loadingMore ? (page + 1) * PAGE_SIZE : null;
}

/** After a change of page or rows: rows to ask for, or the page to fall back to. */
export function afterPageChange(
	pageIndex: number,
	rows: number,
	pagerRows: number,
	hasMore: boolean
): { want: number } | { pageIndex: number } | null {
	if (hasMore && (pageIndex + 1) * PAGE_SIZE > rows) return { want: (pageIndex + 2) * PAGE_SIZE };
	const last = pageCountOf(pagerRows) - 1;
	if (pageIndex > last) return { pageIndex: last };
	return null;
}

/** Asks for more rows only when (row count, wanted) differs from the last request. */
export class NeedMoreGate {
	#last: string | null = null;
	constructor(private readonly ask: (count: number) => void) {}
	forget(): void {
		this.#last = null;
	}
	request(rows: number, count: number): void {
		const key = `${rows}:${count}`;
		if (key === this.#last) return;
		this.#last = key;
		this.ask(count);
	}
}

/** Calls `send` once the input has rested for the delay; each call restarts the wait. */
export function debounce<T>(send: (value: T) => void, delayMs = QUERY_DELAY_MS) {
	let timer: ReturnType<typeof setTimeout> | null = null;
	const schedule = (value: T) => {
		if (timer) clearTimeout(timer);
		timer = setTimeout(() => {
			timer = null;
			send(value);
		}, delayMs);
	};
	schedule.cancel = () => {
		if (timer) clearTimeout(timer);
		timer = null;
	};
	return schedule;
}

// ---- compare mode -------------------------------------------------------------

export interface CompareState {
	on: boolean;
	selected: string[];
	lockedHorseId: string | null;
	lockedGait: string | null;
}

export const compareOff = (): CompareState => ({ on: false, selected: [], lockedHorseId: null, lockedGait: null });

export function toggleCompareMode(state: CompareState): CompareState {
	return state.on ? compareOff() : { ...state, on: true };
}

/** Removes a selected analysis, or adds one; the first addition locks its horse and gait. */
export function toggleCompared(
	state: CompareState,
	id: string,
	horseId: string | null,
	gait: string | null
): CompareState {
	if (state.selected.includes(id)) {
		const selected = state.selected.filter((s) => s !== id);
		return selected.length ? { ...state, selected } : { ...state, selected, lockedHorseId: null, lockedGait: null };
	}
	const first = state.selected.length === 0;
	return {
		...state,
		selected: [...state.selected, id],
		lockedHorseId: first ? horseId : state.lockedHorseId,
		lockedGait: first ? gait : state.lockedGait
	};
}

export const canCompare = (state: CompareState): boolean => state.selected.length >= 2 && !!state.lockedHorseId;

export const compareAddress = (state: CompareState): string =>
	`/app/horses/${encodeURIComponent(state.lockedHorseId ?? '')}/compare?ids=${state.selected.map(encodeURIComponent).join(',')}`;

/** In compare mode a row of another horse or gait than the locks is dimmed and inert unless selected. */
export function isLockedOut(
	row: AnalysisRow,
	lockedHorseId: string | null | undefined,
	lockedGait: string | null | undefined,
	selected: boolean
): boolean {
	if (selected) return false;
	if (lockedHorseId && row.horseId !== lockedHorseId) return true;
	if (lockedGait && (row.gait ?? null) !== lockedGait) return true;
	return false;
}

export function compareHint(
	t: (key: string, params?: Record<string, unknown>) => string,
	count: number,
	lockedGait: string | null | undefined,
	onHorse: boolean
): string {
	const select = t(onHorse ? 'compare.selectTwoSameGait' : 'compare.selectTwo');
	if (count === 0) return select;
	const word = t('compare.compareSelected', { count }).split('(')[0].trim();
	let text = `${count} ${word}`;
	if (lockedGait) text += ` · ${lockedGait.charAt(0).toUpperCase()}${lockedGait.slice(1)} only`;
	if (count < 2) text += ` · ${select}`;
	return text;
}

// ---- rows -----------------------------------------------------------------------

export type RowClick = 'open' | 'unsent' | 'inProgress';

export function rowClick(
	row: AnalysisRow,
	rules: {
		displayStatus: (r: AnalysisRow) => string;
		openable: (r: AnalysisRow) => boolean;
		inProgress: (r: AnalysisRow) => boolean;
	}
): RowClick {
	if (rules.openable(row)) return 'open';
	if (rules.displayStatus(row) === 'pending' || row.status === 'pending') return 'unsent';
	if (rules.inProgress(row)) return 'inProgress';
	return 'open';
}

export function rowAddress(row: AnalysisRow, horseId?: string | null): string {
	const base = `/app/analyses/${encodeURIComponent(rowId(row))}`;
	return horseId ? `${base}?horse=${encodeURIComponent(horseId)}` : base;
}

export const STATUS_LOOKS: Record<string, { key: string; icon: string; className: string }> = {
	completed: {
		key: 'analysis.completed',
		icon: 'check',
		className:
			'border-green-200 bg-green-100 text-green-800 dark:border-green-800 dark:bg-green-950 dark:text-green-200'
	},
	warning: {
		key: 'analysis.warning',
		icon: 'warning',
		className:
			'border-yellow-200 bg-yellow-100 text-yellow-800 dark:border-yellow-800 dark:bg-yellow-950 dark:text-yellow-200'
	},
	failed: {
		key: 'analysis.failed',
		icon: 'cross',
		className: 'border-red-200 bg-red-100 text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-200'
	},
	processing: {
		key: 'analysis.processing',
		icon: 'clock',
		className: 'border-blue-200 bg-blue-100 text-blue-800 dark:border-blue-800 dark:bg-blue-950 dark:text-blue-200'
	},
	pending: {
		key: 'analysis.notSentYet',
		icon: 'cloud',
		className:
			'border-amber-200 bg-amber-100 text-amber-800 dark:border-amber-800 dark:bg-amber-950 dark:text-amber-200'
	},
	in_queue: {
		key: 'analysis.inQueue',
		icon: 'timer',
		className:
			'border-indigo-200 bg-indigo-100 text-indigo-800 dark:border-indigo-800 dark:bg-indigo-950 dark:text-indigo-200'
	}
};

export const statusLooks = (status: string | undefined) => STATUS_LOOKS[status ?? ''] ?? STATUS_LOOKS.completed;

/** "0.00" for a zero length, else two decimals in the language's decimal sign; "–" for none. */
export function durationText(value: unknown, language: string | null): string {
	// No length from the back end is not a length of 0.
	if (value === null || value === undefined || value === '') return '–';
	const n = Number(value);
	return Number.isFinite(n) ? formatDecimal(n, 2, language) : '–';
}
