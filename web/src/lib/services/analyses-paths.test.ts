import { describe, expect, it, vi } from 'vitest';

const seen = vi.hoisted(() => [] as string[]);
vi.mock('$lib/api/session-link', () => ({
	API_BASE_URL: 'http://localhost:7071/api',
	apiRequest: vi.fn(async (path: string) => (seen.push(path), {})),
	apiRequestData: vi.fn(async (path: string) => (seen.push(path), {})),
	hostApiRequest: vi.fn(async (path: string) => (seen.push(path), {})),
	assertAccountGeneration: () => {},
	currentAccountGeneration: () => 1,
	getToken: () => 't',
	getValidAuthToken: async () => 't'
}));
vi.mock('$lib/cache/advanced-cache', () => ({
	advancedCache: { delete: async () => {}, clear: async () => {} },
	CacheKeys: { ANALYSES: 'analyses', ANALYSIS_DETAIL: (id: string) => `analysis-${id}` }
}));
vi.mock('$lib/offline/offline-db', () => ({
	Collections: { ANALYSES: 'analyses' },
	offlineDb: { getById: async () => null, upsert: async () => {}, remove: async () => {} }
}));
vi.mock('$lib/offline/invalidation', () => ({ invalidateResources: () => {} }));

import { getCleanVideoUrl, getPoseOverlayUrl, updateAnalysisDetails, updateAnalysisNote } from './analyses';

describe('analysis request paths', () => {
	it.each([
		['a route id that climbs out of the analysis', '../users/me'],
		['an id with a query', 'a1?admin=1'],
		['an id with a fragment and a slash', 'a1#x/y']
	])('keep %s inside its own path', async (_, id) => {
		seen.length = 0;
		await updateAnalysisNote(id, null);
		await updateAnalysisDetails(id, { gait: 'walk' });
		await getPoseOverlayUrl(id);
		await getCleanVideoUrl(id);
		const encoded = encodeURIComponent(id);
		expect(seen).toEqual([
			`/analyses/${encoded}/note`,
			`/analyses/${encoded}/details`,
			`/analyses/${encoded}/pose`,
			`/analyses/${encoded}/video?variant=clean`
		]);
		for (const path of seen) expect(new URL(path, 'http://x').pathname.split('/')[2]).toBe(encoded);
	});
});
