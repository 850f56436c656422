// The user's analyses on the back end: the paged list (ETag on the default first
// page, offline fallback), the detail, edits, deletion, the calendar, and the
// download addresses of an analysis's files.
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { formatDate, SYSTEM_LOCALE } from '$lib/utils/locale-format';
import { connectivity, isAccessError } from '$lib/connectivity/connectivity.svelte';
import { mediaSrcForPath } from '$lib/host/media';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import { invalidateResources } from '$lib/offline/invalidation';
import { isRequestTimeout } from '$lib/api/request-limit';
import type { ComparedAnalysis } from '$lib/insights/comparison';
import { shouldToastAnalysis } from '$lib/notifications/toasted-analyses';
import {
	apiRequest,
	apiRequestData,
	assertAccountGeneration,
	currentAccountGeneration,
	hostApiRequest
} from '$lib/api/session-link';
import {
	getAnalysisResultUrl,
	getAnalysisVideoUrl,
	getAngleImageUrl,
	getCleanVideoUrl,
	getPoseOverlayUrl
} from './analysis-downloads';
import { apiPath } from '$lib/api/api-path';

// The download addresses live in a file of their own (the file caches read
// them there); the rest of the page takes them from here.
export * from './analysis-downloads';
export { shouldToastAnalysis };

export interface AnalysisRecord extends OfflineRecord {
	analysisId: string;
	horseId?: string;
	horseName?: string;
	status?: string;
	gait?: string;
	note?: string;
	createdAt?: string;
	videoLength?: number;
	anomaliesDetected?: number;
	analysisQualityScore?: number;
	resultVersion?: number;
}

export type AnalysisSortKey =
	'createdAt' | 'horseName' | 'videoLength' | 'gait' | 'anomaliesDetected' | 'status' | 'quality';

export interface AnalysisFilters {
	search?: string;
	horseId?: string;
	status?: string;
	gait?: string;
	dateFrom?: string;
	dateTo?: string;
	sortBy?: AnalysisSortKey;
	sortDirection?: 'asc' | 'desc';
}

export interface AnalysisListPage {
	items: AnalysisRecord[];
	page: number;
	pageSize: number;
	totalCount: number;
	hasMore: boolean;
	queryApplied?: boolean;
}

export const DEFAULT_PAGE_SIZE = 50;
const MAX_PARALLEL_PAGES = 4;

export function firstPageEtagName(pageSize: number): string {
	return `${Collections.ANALYSES}:page:1:size:${pageSize}`;
}

export function isDefaultAnalysesQuery(filters: AnalysisFilters = {}): boolean {
	return (
		!filters.search?.trim() &&
		!filters.horseId &&
		!filters.status &&
		!filters.gait &&
		!filters.dateFrom &&
		!filters.dateTo &&
		(!filters.sortBy || filters.sortBy === 'createdAt') &&
		(!filters.sortDirection || filters.sortDirection === 'desc')
	);
}

function timeOf(value: unknown): number | null {
	if (typeof value !== 'string' && typeof value !== 'number') return null;
	const t = new Date(value).getTime();
	return Number.isNaN(t) ? null : t;
}

function formattedDate(value: unknown): string {
	const t = timeOf(value);
	return t === null ? '' : formatDate(t, 'mediumDateTime', SYSTEM_LOCALE);
}

export function filterAndSortAnalyses(records: AnalysisRecord[], filters: AnalysisFilters = {}): AnalysisRecord[] {
	const search = filters.search?.trim().toLocaleLowerCase() ?? '';
	const from = filters.dateFrom ? timeOf(filters.dateFrom) : null;
	const to = filters.dateTo ? timeOf(filters.dateTo) : null;
	const kept = records.filter((r) => {
		if (search) {
			const fields = [r.horseName, r.status, r.gait, r.note].map((v) => String(v ?? '').toLocaleLowerCase());
			fields.push(formattedDate(r.createdAt).toLocaleLowerCase());
			if (!fields.some((f) => f.includes(search))) return false;
		}
		if (filters.horseId && r.horseId !== filters.horseId) return false;
		if (filters.status && r.status !== filters.status) return false;
		if (filters.gait && r.gait !== filters.gait) return false;
		const created = timeOf(r.createdAt);
		if (from !== null && (created === null || created < from)) return false;
		if (to !== null && (created === null || created >= to)) return false;
		return true;
	});
	const sortBy = filters.sortBy ?? 'createdAt';
	const sign = filters.sortDirection === 'asc' ? 1 : -1;
	const numeric = (r: AnalysisRecord): number => {
		const v = sortBy === 'quality' ? r.analysisQualityScore : (r[sortBy] as unknown);
		return typeof v === 'number' ? v : -1;
	};
	const compare = (a: AnalysisRecord, b: AnalysisRecord): number => {
		if (sortBy === 'createdAt') return (timeOf(a.createdAt) ?? 0) - (timeOf(b.createdAt) ?? 0);
		if (sortBy === 'horseName' || sortBy === 'gait' || sortBy === 'status') {
			return String(a[sortBy] ?? '')
				.toLocaleLowerCase()
				.localeCompare(String(b[sortBy] ?? '').toLocaleLowerCase());
		}
		return numeric(a) - numeric(b);
	};
	return [...kept].sort((a, b) => sign * (compare(a, b) || String(a.analysisId).localeCompare(String(b.analysisId))));
}

function localPage(records: AnalysisRecord[], filters: AnalysisFilters, page: number, size: number): AnalysisListPage {
	const matching = filterAndSortAnalyses(records, filters);
	return {
		items: matching.slice((page - 1) * size, page * size),
		page,
		pageSize: size,
		totalCount: matching.length,
		hasMore: page * size < matching.length
	};
}

async function saveRecords(records: AnalysisRecord[]): Promise<void> {
	const byId: Record<string, AnalysisRecord> = {};
	for (const r of records) if (r?.analysisId) byId[r.analysisId] = r;
	await offlineDb.upsertMany(Collections.ANALYSES, byId);
}

export async function getAnalysis(analysisId: string, useCache = true): Promise<AnalysisRecord> {
	let failure: unknown;
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	if (connectivity.isOnline) {
		try {
			const fetchDetail = () => hostApiRequest<AnalysisRecord>(apiPath`/analyses/${analysisId}`);
			const record = useCache
				? await advancedCache.withCache(CacheKeys.ANALYSIS_DETAIL(analysisId), fetchDetail)
				: await fetchDetail();
			assertAccountGeneration(g);
			try {
				await offlineDb.upsert(Collections.ANALYSES, analysisId, record);
			} catch (error) {
				console.warn('Failed to save analysis to offline DB:', error);
			}
			assertAccountGeneration(g);
			return record;
		} catch (error) {
			const status = (error as { status?: unknown } | null)?.status;
			if (status === 403 || status === 404) {
				await advancedCache.delete(CacheKeys.ANALYSIS_DETAIL(analysisId)).catch(() => {});
				await offlineDb.remove(Collections.ANALYSES, analysisId).catch(() => {});
				throw error;
			}
			if (isAccessError(error)) throw error;
			console.warn(`Failed to fetch analysis ${analysisId} from API, falling back to offline DB:`, error);
			failure = error;
		}
	}
	assertAccountGeneration(g);
	const local = await offlineDb.getById(Collections.ANALYSES, analysisId);
	assertAccountGeneration(g);
	// Without a copy, a back end that took too long is what the screen names.
	if (!local && isRequestTimeout(failure)) throw failure;
	if (!local) throw new Error('Analysis not found in offline database');
	return local as AnalysisRecord;
}

export async function getAnalysesPage(
	page = 1,
	pageSize = DEFAULT_PAGE_SIZE,
	filters: AnalysisFilters = {}
): Promise<AnalysisListPage> {
	const g = currentAccountGeneration();
	assertAccountGeneration(g);
	const p = Math.max(1, Math.floor(page) || 1);
	const size = Math.min(100, Math.max(1, Math.floor(pageSize) || 1));
	const offlinePage = async () => {
		const all = (await offlineDb.getAll(Collections.ANALYSES)) as AnalysisRecord[];
		assertAccountGeneration(g);
		return localPage(all, filters, p, size);
	};
	if (!connectivity.isOnline) return offlinePage();
	try {
		return await fetchAnalysesPage(g, p, size, filters);
	} catch (error) {
		if (isAccessError(error) || (error as Error)?.message === 'Invalid analyses response') throw error;
		console.warn('Failed to fetch analyses from API, falling back to offline DB:', error);
		return offlinePage();
	}
}

async function fetchAnalysesPage(
	g: number,
	p: number,
	size: number,
	filters: AnalysisFilters
): Promise<AnalysisListPage> {
	const query = new URLSearchParams({ page: String(p), pageSize: String(size) });
	const search = filters.search?.trim();
	if (search) query.set('search', search);
	for (const name of ['horseId', 'status', 'gait', 'dateFrom', 'dateTo', 'sortBy', 'sortDirection'] as const) {
		const v = filters[name];
		if (v) query.set(name, v);
	}
	const isDefault = isDefaultAnalysesQuery(filters);
	const etagName = firstPageEtagName(size);
	const headers: Record<string, string> = {};
	if (p === 1 && isDefault) {
		const etag = await offlineDb.getCollectionEtag(etagName);
		if (etag) headers['If-None-Match'] = etag;
	}
	const response = await apiRequest<unknown>(apiPath`/analyses?${query}`, { headers });
	assertAccountGeneration(g);

	if (response.notModified) {
		const local = (await offlineDb.getPage(Collections.ANALYSES, size, 0)) as AnalysisRecord[];
		const header = Number(response.headers.get('x-total-count'));
		const totalCount = Math.max(
			Number.isFinite(header) && response.headers.has('x-total-count') ? header : 0,
			local.length
		);
		await offlineDb.setLastSyncedAt(Collections.ANALYSES, Date.now());
		assertAccountGeneration(g);
		return {
			items: local,
			page: p,
			pageSize: size,
			totalCount,
			hasMore: response.headers.get('x-has-more') === 'true' || local.length < totalCount,
			queryApplied: true
		};
	}

	let data = response.data;
	if (data === null || data === undefined) throw new Error('Invalid analyses response');
	if (!Array.isArray(data) && !isDefault && (data as AnalysisListPage).queryApplied !== true) {
		// The back end ignored the query: take the whole list and do it here.
		data = await apiRequestData<unknown>('/analyses');
		assertAccountGeneration(g);
	}
	const result: AnalysisListPage = Array.isArray(data)
		? localPage(data as AnalysisRecord[], filters, p, size)
		: (data as AnalysisListPage);

	assertAccountGeneration(g);
	await saveRecords(result.items ?? []);
	if (p === 1 && isDefault) {
		if (response.etag) await offlineDb.setCollectionEtag(etagName, response.etag);
		await offlineDb.setLastSyncedAt(Collections.ANALYSES, Date.now());
	}
	return result;
}

export async function getAnalysesPages(
	firstPage: number,
	lastPage: number,
	pageSize = DEFAULT_PAGE_SIZE,
	filters: AnalysisFilters = {}
): Promise<AnalysisListPage[]> {
	const numbers: number[] = [];
	for (let n = Math.max(1, firstPage); n <= lastPage; n++) numbers.push(n);
	const results = new Array<AnalysisListPage>(numbers.length);
	let next = 0;
	const worker = async () => {
		while (next < numbers.length) {
			const at = next++;
			results[at] = await getAnalysesPage(numbers[at]!, pageSize, filters);
		}
	};
	await Promise.all(Array.from({ length: Math.min(MAX_PARALLEL_PAGES, numbers.length) }, worker));
	return results;
}

export function mergeAnalysisPages(records: AnalysisRecord[], pages: AnalysisListPage[]): AnalysisRecord[] {
	const out = [...records];
	const seen = new Set(out.map((r) => r.analysisId));
	for (const page of pages) {
		for (const item of page.items ?? []) {
			if (seen.has(item.analysisId)) continue;
			seen.add(item.analysisId);
			out.push(item);
		}
	}
	return out;
}

async function afterEdit(analysisId: string, change: Record<string, unknown>): Promise<void> {
	await advancedCache.delete(CacheKeys.ANALYSIS_DETAIL(analysisId));
	await advancedCache.delete(CacheKeys.ANALYSES);
	const local = await offlineDb.getById(Collections.ANALYSES, analysisId);
	if (local) await offlineDb.upsert(Collections.ANALYSES, analysisId, { ...local, ...change });
	invalidateResources('analyses');
}

export async function updateAnalysisNote(analysisId: string, note: string | null): Promise<unknown> {
	const answer = await apiRequestData(apiPath`/analyses/${analysisId}/note`, { method: 'PATCH', body: { note } });
	await afterEdit(analysisId, { note });
	return answer;
}

export async function updateAnalysisDetails(analysisId: string, fields: Record<string, unknown>): Promise<unknown> {
	const answer = await apiRequestData(apiPath`/analyses/${analysisId}/details`, { method: 'PATCH', body: fields });
	await afterEdit(analysisId, fields);
	return answer;
}

export async function markAnalysisViewed(analysisId: string): Promise<void> {
	await apiRequest(apiPath`/analyses/${analysisId}/viewed`, { method: 'POST' });
}

export async function deleteAnalysis(analysisId: string): Promise<unknown> {
	let horseId: string | undefined;
	try {
		horseId = (await getAnalysis(analysisId, false)).horseId;
	} catch {
		// only to learn the horse
	}
	const answer = await apiRequestData(apiPath`/analyses/${analysisId}`, { method: 'DELETE' });
	await advancedCache.delete(CacheKeys.ANALYSES);
	await advancedCache.delete(CacheKeys.ANALYSIS_DETAIL(analysisId));
	if (horseId) await advancedCache.delete(CacheKeys.HORSE_ANALYSES(horseId));
	await advancedCache.clear('calendar');
	await offlineDb.remove(Collections.ANALYSES, analysisId);
	invalidateResources('analyses');
	return answer;
}

export async function getAnalysesCalendar(
	options: { days?: number; horseId?: string } = {},
	useCache = true
): Promise<unknown> {
	const query = new URLSearchParams();
	if (options.days) query.set('days', String(options.days));
	if (options.horseId) query.set('horseId', options.horseId);
	const path = query.size ? apiPath`/analyses/calendar?${query}` : '/analyses/calendar';
	const load = () => apiRequestData(path);
	if (!useCache) return load();
	return advancedCache.withCache(CacheKeys.ANALYSES_CALENDAR(options.horseId, options.days), load, {
		tags: ['calendar']
	});
}

export async function loadAnalysisResult(
	analysisId: string,
	resultVersion = 0,
	forceRefresh = false
): Promise<unknown> {
	try {
		const { analysisResultCacheService } = await import('./file-caches');
		return await analysisResultCacheService.getAnalysisResult(analysisId, forceRefresh, resultVersion);
	} catch (error) {
		console.error(`Error fetching analysis result for ${analysisId}:`, error);
		return null;
	}
}

export async function getAnalysisVideo(analysisId: string, resultVersion = 0): Promise<{ videoUrl: string } | null> {
	const videoKey = resultVersion > 0 ? `${analysisId}-v${resultVersion}` : analysisId;
	try {
		const { videoCacheService } = await import('./file-caches');
		await videoCacheService.init();
		const cached =
			(await videoCacheService.files.getExistingCachedFile(`video-${videoKey}`)) !== null ||
			(await videoCacheService.ensureCached(videoKey, () => getAnalysisVideoUrl(analysisId)));
		const entry = cached ? videoCacheService.files.getCacheEntry(`video-${videoKey}`) : undefined;
		// The web view's media stack plays no custom scheme: the cached file goes through the host's media address.
		if (entry) return { videoUrl: (await mediaSrcForPath(entry.localPath)).src };
		console.warn(`Failed to get video for analysis ${analysisId}`);
		return null;
	} catch (error) {
		console.error(`Failed to fetch video for analysis ${analysisId}`, error);
		return null;
	}
}

/** An analysis with its result, read the way the comparison page sets them side by side. */
export async function loadComparedAnalysis(id: string): Promise<ComparedAnalysis> {
	const record = await getAnalysis(id, false);
	const version =
		typeof record.resultVersion === 'number' && Number.isFinite(record.resultVersion) ? record.resultVersion : 0;
	const result = await loadAnalysisResult(id, version);
	// The insight rules load with the comparison page, not with every list of analyses.
	const { buildComparedAnalysis } = await import('$lib/insights/comparison');
	return buildComparedAnalysis(id, record, result);
}

export const analysesService = {
	getAnalysis,
	getAnalysesPage,
	getAnalysesPages,
	mergeAnalysisPages,
	isDefaultAnalysesQuery,
	filterAndSortAnalyses,
	updateAnalysisNote,
	updateAnalysisDetails,
	markAnalysisViewed,
	deleteAnalysis,
	getAnalysesCalendar,
	loadAnalysisResult,
	getAnalysisVideo,
	getAnalysisVideoUrl,
	getAnalysisResultUrl,
	getPoseOverlayUrl,
	getCleanVideoUrl,
	getAngleImageUrl,
	shouldToastAnalysis
};
