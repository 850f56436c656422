// The core data store over the real host's offline database and the fake back end.
import { describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import { reloadPageModules } from '$lib/host/real-host';

const suite = useRealHostWithBackend();

const analysis = (n: number) => ({
	analysisId: `a${String(n).padStart(3, '0')}`,
	createdAt: new Date(Date.UTC(2024, 0, 1) + n * 60000).toISOString()
});

async function load(snapshot: number) {
	await reloadPageModules(suite.host);
	await signInAs('u1');
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	const { offlineDb } = await import('$lib/offline/offline-db');
	const rows: Record<string, ReturnType<typeof analysis>> = {};
	for (let n = 1; n <= snapshot; n++) rows[analysis(n).analysisId] = analysis(n);
	await offlineDb.upsertMany('analyses', rows);
	await offlineDb.setLastSyncedAt('analyses', Date.now());
	await offlineDb.setLastSyncedAt('horses', Date.now());
	return (await import('./core-data-store.svelte')).coreDataStore;
}

describe('coreDataStore', () => {
	it.each([
		[50, true],
		[49, false]
	])('with %i analyses in the snapshot, more are expected: %s (before any request)', async (count, more) => {
		const store = await load(count);
		await store.ensure(['analyses']);
		expect(store.analyses).toHaveLength(count);
		expect(store.analysesHasMore).toBe(more);
		expect(await suite.fake.requests()).toEqual([]); // fresh lists are not asked for
	});

	it('loads the missing pages in one call and goes on with the next page', async () => {
		const store = await load(50);
		await store.ensure(['analyses']);
		const page = (from: number, to: number) => ({
			items: Array.from({ length: to - from + 1 }, (_, i) => analysis(from + i)),
			page: 0,
			pageSize: 50,
			totalCount: 120,
			hasMore: false
		});
		await suite.fake.script(
			'/api/analyses',
			{ status: 200, body: page(51, 100) },
			{ status: 200, body: page(101, 120) }
		);
		await store.loadMoreAnalyses(120);
		const sent = await suite.fake.requests('/api/analyses');
		expect(sent.map((r) => new URLSearchParams(r.query).get('page')).sort()).toEqual(['2', '3']);
		expect(store.analyses).toHaveLength(120);
		expect(store.analysesTotal).toBe(120);
	});

	it('drops the result of a revalidation that outlived a reset', async () => {
		const store = await load(3);
		await suite.fake.script('/api/analyses', {
			status: 200,
			body: { items: [analysis(9)], page: 1, pageSize: 50, totalCount: 1, hasMore: false },
			delayMs: 300
		});
		const asked = (await suite.fake.requests('/api/analyses')).length;
		const running = store.refresh(['analyses'], true);
		// Reset while the back end still holds the answer.
		await vi.waitFor(async () => expect((await suite.fake.requests('/api/analyses')).length).toBeGreaterThan(asked));
		store.reset();
		await running;
		expect(store.analyses).toEqual([]);
		expect(store.hydrated).toBe(false);
	});
});

describe('coreDataStore.loadAllAnalyses', () => {
	const pageOf = (from: number, to: number, totalCount: number, hasMore: boolean, delayMs = 0) => ({
		status: 200,
		delayMs,
		body: {
			items: Array.from({ length: to - from + 1 }, (_, i) => analysis(from + i)),
			page: 0,
			pageSize: 50,
			totalCount,
			hasMore
		}
	});
	const pagesAsked = async () =>
		(await suite.fake.requests('/api/analyses')).map((r) => Number(new URLSearchParams(r.query).get('page'))).sort();

	it('asks for every remaining page at once, and callers meanwhile share the one load', async () => {
		const store = await load(50);
		await suite.fake.script('/api/analyses', pageOf(1, 50, 170, true));
		await store.refresh(['analyses'], true);
		expect(store.analysesTotal).toBe(170);
		// Pages 2 to 4 go out together and are answered in arrival order, each with a block of its own.
		await suite.fake.script(
			'/api/analyses',
			pageOf(51, 100, 170, false, 300),
			pageOf(101, 150, 170, false, 300),
			pageOf(151, 170, 170, false, 300)
		);
		const first = store.loadAllAnalyses();
		const second = store.loadAllAnalyses();
		await Promise.all([first, second]);
		expect(await pagesAsked()).toEqual([1, 2, 3, 4]);
		// Each answer takes 300 ms: one after the other they would lie that far apart.
		const sent = (await suite.fake.requests('/api/analyses')).slice(1).map((r) => r.at);
		expect(Math.max(...sent) - Math.min(...sent)).toBeLessThan(250);
		expect(new Set(store.analyses.map((a) => a.analysisId)).size).toBe(170);
		expect(store.analysesHasMore).toBe(false);
		await store.loadAllAnalyses();
		expect(await pagesAsked()).toHaveLength(4); // nothing left to ask for
	});

	it('ends when a page brings nothing new although the back end still reports more', async () => {
		const store = await load(50);
		await suite.fake.script('/api/analyses', pageOf(1, 50, 120, true));
		await store.loadAllAnalyses();
		expect(await pagesAsked()).toEqual([2]);
		expect(store.analyses).toHaveLength(50);
	});

	it('passes a refused page to the caller, and a later call loads again', async () => {
		const store = await load(50);
		await suite.fake.script('/api/analyses', { status: 403, body: { error: 'Forbidden' } });
		await expect(store.loadAllAnalyses()).rejects.toMatchObject({ status: 403 });
		expect(store.refreshingAnalyses).toBe(false);
		await suite.fake.script('/api/analyses', pageOf(51, 60, 60, false));
		await store.loadAllAnalyses();
		expect(store.analyses).toHaveLength(60);
		expect(store.analysesHasMore).toBe(false);
	});
});
