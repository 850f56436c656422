// The sync replay and the analyses service end to end below the page: the real
// host (velmora-invoke) stores the token, sends `host_api_request`, keeps the
// files and the offline database; the fake back end answers. The host's own
// requests carry no session header, so this one file uses the fake's default
// session for everything.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { reloadPageModules } from '$lib/host/real-host';
import { describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import { authorizationFor } from '$lib/api/authorized';

const suite = useRealHostWithBackend({ hostSession: true });

function jwt(claims: Record<string, unknown>): string {
	const part = (v: unknown) => Buffer.from(JSON.stringify(v)).toString('base64url');
	return `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}.c2ln`;
}
const TOKEN = jwt({ sub: 'u1', exp: 4102444800 });

async function modules() {
	await reloadPageModules(suite.host);
	const session = await import('$lib/api/session-link');
	await signInAs('u1');
	await suite.host.call('store_auth_tokens', {
		request: { token: TOKEN, refreshToken: 'r1', userId: 'u1', apiBaseUrl: session.API_BASE_URL }
	});
	return {
		session,
		queue: await import('$lib/offline/sync-queue'),
		sync: await import('./sync-store.svelte'),
		analyses: await import('./analyses'),
		offline: await import('$lib/offline/offline-db')
	};
}

describe('sync replay through the host', () => {
	it('sends a change made while the back end was down once it is back, with server ids, across a restart', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		let m = await modules();
		const temp = m.queue.generateTempId();
		await m.queue.syncQueue.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: temp,
			tempId: temp,
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'Ada' }
		});
		await m.queue.syncQueue.enqueue({
			operation: 'update',
			entityType: 'horse',
			entityId: 'h1',
			endpoint: '/horses/h1',
			method: 'PUT',
			body: { name: 'Bo' }
		});
		await m.queue.syncQueue.enqueue({
			operation: 'create',
			entityType: 'diary',
			entityId: 'temp_d',
			tempId: 'temp_d',
			endpoint: `/horses/${temp}/diaries`,
			method: 'POST',
			body: { horseId: temp, note: 'shod' }
		});

		await suite.fake.script('/api/horses', { status: 201, body: { horseId: 'H9', name: 'Ada' } }, { method: 'POST' });
		await suite.fake.script(
			'/api/horses/h1',
			{ status: 503, body: { message: 'maintenance' } },
			{ status: 200, body: {} }
		);
		await suite.fake.script('/api/horses/H9/diaries', { status: 201, body: { diaryId: 'D1' } }, { method: 'POST' });
		m.sync.syncStore.init();
		await m.sync.syncStore.triggerSync();
		expect(m.sync.syncStore.state.syncErrors).toEqual(['maintenance']);
		const [created] = await suite.fake.requests('/api/horses', { method: 'POST' });
		expect(created!.headers.authorization).toBe(authorizationFor(TOKEN));
		expect(JSON.parse(created!.body)).toEqual({ name: 'Ada', clientRequestId: temp });
		const file = join(suite.host.dataDir, 'offline-data', 'sync-queue.json');
		expect(JSON.parse(readFileSync(file, 'utf8'))).toMatchObject([
			{ endpoint: '/horses/h1', retries: 1, lastError: 'maintenance' },
			{ endpoint: '/horses/H9/diaries', body: { horseId: 'H9', note: 'shod' } }
		]);
		m.sync.syncStore.cleanup();

		// The app restarts; the back end is back.
		await suite.restart();
		m = await modules();
		m.sync.syncStore.init();
		await vi.waitFor(() => expect(m.sync.syncStore.state.pendingSyncCount).toBe(2));
		await m.sync.syncStore.triggerSync();
		expect(m.sync.syncStore.state.syncErrors).toEqual([]);
		expect(m.sync.syncStore.state.pendingSyncCount).toBe(0);
		const diary = await suite.fake.requests('/api/horses/H9/diaries', { method: 'POST' });
		expect(JSON.parse(diary[0]!.body)).toEqual({ horseId: 'H9', note: 'shod', clientRequestId: 'temp_d' });
		const all = await suite.fake.requests();
		expect(all.filter((r) => r.path.includes('temp_'))).toEqual([]);
		m.sync.syncStore.cleanup();
	});
});

describe('a horse created offline', () => {
	it('is sent once online and then kept under its server id', async () => {
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		const m = await modules();
		const { horsesService } = await import('./horses');
		const { coreDataStore } = await import('$lib/stores/core-data-store.svelte');
		const { connectivity } = await import('$lib/connectivity/connectivity.svelte');
		const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		await connectivity.checkConnection();
		await connectivity.checkConnection();
		const { horse } = await horsesService.createHorse({ name: 'Ada' });
		expect(horse.horseId).toMatch(/^temp_/);

		onLine.mockReturnValue(true);
		await suite.fake.script('/api/health', { status: 200, body: {} });
		await suite.fake.script('/api/horses', { status: 201, body: { horseId: 'H7', name: 'Ada' } }, { method: 'POST' });
		await suite.fake.script('/api/horses', { status: 200, body: [{ horseId: 'H7', name: 'Ada' }] }, { method: 'GET' });
		await suite.fake.script('/api/horses/H7/diaries', { status: 200, body: [] });
		await suite.fake.script('/api/analyses', {
			status: 200,
			body: { items: [], page: 1, pageSize: 50, totalCount: 0, hasMore: false }
		});
		await connectivity.checkConnection();
		expect(connectivity.isOnline).toBe(true);
		m.sync.syncStore.init();
		await m.sync.syncStore.triggerSync();
		expect(m.sync.syncStore.state.syncErrors).toEqual([]);
		const [created] = await suite.fake.requests('/api/horses', { method: 'POST' });
		// The create names itself by the horse's temporary id, so a repeat is recognised.
		expect(JSON.parse(created!.body)).toEqual({ name: 'Ada', clientRequestId: horse.horseId });
		expect((await m.offline.offlineDb.getAll('horses')).map((h) => h.horseId)).toEqual(['H7']);
		expect(coreDataStore.horses.map((h) => h.horseId)).toEqual(['H7']);
		m.sync.syncStore.cleanup();
	});
});

describe('analyses service', () => {
	const record = (n: number) => ({
		analysisId: `a${String(n).padStart(2, '0')}`,
		horseId: n % 2 ? 'h1' : 'h2',
		createdAt: new Date(Date.UTC(2024, 0, n)).toISOString(),
		status: 'completed'
	});

	it('revalidates the default first page with its ETag and answers a 304 from the offline copy', async () => {
		const m = await modules();
		const items = [3, 2, 1].map(record);
		await suite.fake.script(
			'/api/analyses',
			{ status: 200, body: { items, page: 1, pageSize: 50, totalCount: 3, hasMore: false }, etag: '"e1"' },
			{ method: 'GET' }
		);
		const first = await m.analyses.getAnalysesPage();
		expect(first.items.map((a) => a.analysisId)).toEqual(['a03', 'a02', 'a01']);
		expect(await m.offline.offlineDb.getCollectionEtag('analyses:page:1:size:50')).toBe('"e1"');

		const again = await m.analyses.getAnalysesPage();
		expect(again).toMatchObject({ queryApplied: true, totalCount: 3, hasMore: false });
		expect(again.items.map((a) => a.analysisId)).toEqual(['a03', 'a02', 'a01']);
		const sent = await suite.fake.requests('/api/analyses');
		expect(sent.map((r) => r.headers['if-none-match'])).toEqual([undefined, '"e1"']);
		expect(sent[0]!.query).toContain('page=1');
	});

	it('asks for the whole list when the back end ignored a filter, and filters, sorts and pages it here', async () => {
		const m = await modules();
		await suite.fake.script(
			'/api/analyses',
			{ status: 200, body: { items: [], page: 1, pageSize: 2, totalCount: 0, hasMore: false } },
			{ status: 200, body: [1, 2, 3, 4, 5].map(record) },
			{ method: 'GET' }
		);
		const page = await m.analyses.getAnalysesPage(1, 2, { horseId: 'h1', sortDirection: 'asc' });
		expect(page.items.map((a) => a.analysisId)).toEqual(['a01', 'a03']);
		expect(page).toMatchObject({ totalCount: 3, hasMore: true });
		const sent = await suite.fake.requests('/api/analyses');
		expect(sent.map((r) => r.query)).toEqual([expect.stringContaining('horseId=h1'), '']);
	});

	it('removes the offline copy on a 404 and answers from it on a network failure', async () => {
		const m = await modules();
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await m.offline.offlineDb.upsert('analyses', 'a01', record(1));
		await m.offline.offlineDb.upsert('analyses', 'a02', record(2));
		await suite.fake.script('/api/analyses/a01', { status: 404, body: { message: 'Analysis not found' } });
		await suite.fake.script('/api/analyses/a02', { drop: true });
		await expect(m.analyses.getAnalysis('a01')).rejects.toMatchObject({ status: 404 });
		expect(await m.offline.offlineDb.getById('analyses', 'a01')).toBeNull();
		expect(await m.analyses.getAnalysis('a02')).toEqual(record(2));
	});

	it('pages the offline copy while offline', async () => {
		const m = await modules();
		const all: Record<string, ReturnType<typeof record>> = {};
		for (let n = 1; n <= 25; n++) all[record(n).analysisId] = record(n);
		await m.offline.offlineDb.upsertMany('analyses', all);
		vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		const { connectivity } = await import('$lib/connectivity/connectivity.svelte');
		await connectivity.checkConnection();
		await connectivity.checkConnection();
		const page = await m.analyses.getAnalysesPage(2, 10);
		expect(page.items.map((a) => a.analysisId)).toEqual(
			[15, 14, 13, 12, 11, 10, 9, 8, 7, 6].map((n) => record(n).analysisId)
		);
		expect(page).toMatchObject({ totalCount: 25, hasMore: true });
		expect(await m.analyses.getAnalysesPage(0, 0)).toMatchObject({ page: 1, pageSize: 1 });
		expect((await m.analyses.getAnalysesPage(1, 500)).pageSize).toBe(100);
	});
});

describe('pure rules of the analyses service', () => {
	it('sorts by quality with missing scores last (desc) or first (asc), ties by id', async () => {
		const { filterAndSortAnalyses } = await import('./analyses');
		const list = [
			{ analysisId: 'b', analysisQualityScore: 5 },
			{ analysisId: 'a' },
			{ analysisId: 'c', analysisQualityScore: 5 },
			{ analysisId: 'd', analysisQualityScore: 9 }
		];
		expect(filterAndSortAnalyses(list, { sortBy: 'quality' }).map((a) => a.analysisId)).toEqual(['d', 'c', 'b', 'a']);
		expect(filterAndSortAnalyses(list, { sortBy: 'quality', sortDirection: 'asc' }).map((a) => a.analysisId)).toEqual([
			'a',
			'b',
			'c',
			'd'
		]);
	});

	it('includes dateFrom and excludes dateTo', async () => {
		const { filterAndSortAnalyses } = await import('./analyses');
		const list = [{ analysisId: 'x', createdAt: '2024-05-01T00:00:00.000Z' }];
		expect(filterAndSortAnalyses(list, { dateFrom: '2024-05-01T00:00:00.000Z' })).toHaveLength(1);
		expect(filterAndSortAnalyses(list, { dateTo: '2024-05-01T00:00:00.000Z' })).toHaveLength(0);
	});

	it('announces a finished analysis once within five minutes', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: 0 });
		try {
			const { shouldToastAnalysis } = await import('./analyses');
			expect(shouldToastAnalysis('a')).toBe(true);
			expect(shouldToastAnalysis('a')).toBe(false);
			vi.setSystemTime(300001);
			expect(shouldToastAnalysis('a')).toBe(true);
			expect(shouldToastAnalysis('')).toBe(true);
		} finally {
			vi.useRealTimers();
		}
	});

	it('makes relative download addresses absolute against the API origin', async () => {
		const { toAbsoluteApiUrl } = await import('./analyses');
		expect(toAbsoluteApiUrl('/files/x.json')).toBe('http://localhost:7071/files/x.json');
		expect(toAbsoluteApiUrl('https://cdn/x')).toBe('https://cdn/x');
	});
});
