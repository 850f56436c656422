// The horses service, the core data store and the photo/document copies over
// the real host (files, offline database) and the fake back end.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { reloadPageModules } from '$lib/host/real-host';
import { describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { goOffline, offlineModules, useRealHostWithBackend } from '../../../tests/real-host-backend';
import { safeFileId } from './image-store';

const suite = useRealHostWithBackend();

async function load() {
	await reloadPageModules(suite.host);
	const session = await import('$lib/api/session-link');
	await signInAs('u1');
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	vi.spyOn(console, 'info').mockImplementation(() => {});
	return {
		session,
		horses: await import('./horses'),
		...(await offlineModules())
	};
}

describe('horses service', () => {
	it('lists the back end’s horses with unsent local creates and without queued deletes', async () => {
		const m = await load();
		await m.offline.upsert('horses', 'temp_1_a', { horseId: 'temp_1_a', name: 'Local' });
		await m.queue.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: 'temp_1_a',
			tempId: 'temp_1_a',
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'Local' }
		});
		await m.queue.enqueue({
			operation: 'delete',
			entityType: 'horse',
			entityId: 'h2',
			endpoint: '/horses/h2',
			method: 'DELETE'
		});
		await suite.fake.script(
			'/api/horses',
			{
				status: 200,
				body: [
					{ horseId: 'h1', name: 'Ada', imagePath: 'x' },
					{ horseId: 'h2', name: 'Bo' }
				],
				etag: '"v1"'
			},
			{ method: 'GET' }
		);
		const list = await m.horses.getHorses(false);
		expect(list.map((h) => h.horseId).sort()).toEqual(['h1', 'temp_1_a']);
		expect((await m.offline.getAll('horses')).map((h) => h.horseId).sort()).toEqual(['h1', 'temp_1_a']);
		// The next uncached read revalidates with the ETag and answers the 304 locally.
		const again = await m.horses.getHorses(false);
		expect(again.map((h) => h.horseId).sort()).toEqual(['h1', 'temp_1_a']);
		const sent = await suite.fake.requests('/api/horses');
		expect(sent.map((r) => r.headers['if-none-match'])).toEqual([undefined, '"v1"']);
	});

	it.each([
		['null-filled items', { status: 200, body: [null, null, null] }],
		['items stripped of their ids', { status: 200, body: [{ name: 'Ada' }, { name: 'Bo' }, { name: 'Cy' }] }],
		['mistyped fields', { status: 200, body: [{ horseId: 7, name: ['Ada'] }] }],
		['an HTML page', { status: 200, body: '<html><body>OK</body></html>', headers: { 'content-type': 'text/html' } }],
		['a server error', { status: 500, body: { message: 'oops' } }]
	])('leaves the offline copy as it was and rejects on a list reply of %s', async (_name, reply) => {
		const m = await load();
		const { coreDataStore } = await import('$lib/stores/core-data-store.svelte');
		await suite.fake.script(
			'/api/horses',
			{
				status: 200,
				body: [
					{ horseId: 'h1', name: 'Ada' },
					{ horseId: 'h2', name: 'Bo' }
				]
			},
			{ method: 'GET' }
		);
		await coreDataStore.refresh(['horses'], true);
		expect(coreDataStore.horsesRefreshFailed).toBe(false);
		await suite.fake.script('/api/horses', reply, { method: 'GET' });
		await expect(m.horses.getHorses(false)).rejects.toBeDefined();
		expect((await m.offline.getAll('horses')).map((h) => h.name).sort()).toEqual(['Ada', 'Bo']);
		await coreDataStore.refresh(['horses'], true);
		expect(coreDataStore.horses.map((h) => h.name).sort()).toEqual(['Ada', 'Bo']);
		expect(coreDataStore.horsesRefreshFailed).toBe(true);
	});

	it('drops a horse that is gone (404) and answers from the offline copy on a server error', async () => {
		const m = await load();
		await m.offline.upsert('horses', 'gone', { horseId: 'gone' });
		await m.offline.upsert('horses', 'h1', { horseId: 'h1', name: 'Saved' });
		await suite.fake.script('/api/horses/gone', { status: 404, body: { message: 'not found' } });
		await suite.fake.script('/api/horses/h1', { status: 500, body: { message: 'oops' } });
		await expect(m.horses.getHorse('gone')).rejects.toMatchObject({ status: 404 });
		expect(await m.offline.getById('horses', 'gone')).toBeNull();
		expect(await m.horses.getHorse('h1')).toEqual({ horseId: 'h1', name: 'Saved' });
	});

	it('puts back the previous local copy when the back end refuses an update for good, and queues a passing failure', async () => {
		const m = await load();
		await m.offline.upsert('horses', 'h1', { horseId: 'h1', name: 'Before' });
		await suite.fake.script(
			'/api/horses/h1',
			{ status: 400, body: { message: 'Name too long' } },
			{ status: 503, body: {} },
			{ method: 'PUT' }
		);
		await expect(m.horses.updateHorse('h1', { name: 'x'.repeat(99) })).rejects.toMatchObject({ status: 400 });
		expect(await m.offline.getById('horses', 'h1')).toEqual({ horseId: 'h1', name: 'Before' });
		expect(await m.queue.getQueue()).toEqual([]);

		const merged = await m.horses.updateHorse('h1', { name: 'Later' });
		expect(merged).toEqual({ horseId: 'h1', name: 'Later' });
		expect((await m.queue.getQueue()).map((q) => [q.operation, q.endpoint])).toEqual([['update', '/horses/h1']]);
	});

	it('brings a horse back, with its analyses and diary, when the back end refuses its deletion', async () => {
		const m = await load();
		await m.offline.upsert('horses', 'h1', { horseId: 'h1', name: 'Ada' });
		await m.offline.upsert('analyses', 'a1', { analysisId: 'a1', horseId: 'h1' });
		await m.offline.upsert('diaries', 'd1', { diaryId: 'd1', horseId: 'h1' });
		await suite.fake.script(
			'/api/horses/h1',
			{ status: 403, body: { message: 'Only the owner may delete' } },
			{ method: 'DELETE' }
		);
		await expect(m.horses.deleteHorse('h1')).rejects.toMatchObject({ status: 403 });
		expect(await m.offline.getById('horses', 'h1')).toEqual({ horseId: 'h1', name: 'Ada' });
		expect(await m.offline.getById('analyses', 'a1')).toEqual({ analysisId: 'a1', horseId: 'h1' });
		expect(await m.offline.getById('diaries', 'd1')).toEqual({ diaryId: 'd1', horseId: 'h1' });
	});

	it('creates offline under a temporary id and forgets a local-only horse without a request', async () => {
		const m = await load();
		await goOffline(m.connectivity);
		const { horse } = await m.horses.createHorse({ gender: 'mare' });
		expect(horse).toMatchObject({ name: 'New Horse', gender: 'mare', isActive: true });
		expect(horse.horseId).toMatch(/^temp_/);
		expect((await m.horses.getHorses()).map((h) => h.horseId)).toEqual([horse.horseId]);
		expect(await m.horses.deleteHorse(horse.horseId)).toEqual({ message: 'Horse deleted (pending sync)' });
		expect(await m.queue.getQueue()).toEqual([]);
		expect(await suite.fake.requests()).toEqual([]);
	});

	it('lets the core data store see a change announced on the bus without asking the back end', async () => {
		const m = await load();
		const { coreDataStore } = await import('$lib/stores/core-data-store.svelte');
		await m.offline.upsert('horses', 'h1', { horseId: 'h1', name: 'Old' });
		await goOffline(m.connectivity);
		await coreDataStore.ensure(['horses']);
		expect(coreDataStore.horses.map((h) => h.name)).toEqual(['Old']);
		const stop = coreDataStore.start();
		await m.horses.updateHorse('h1', { name: 'New' });
		await vi.waitFor(() => expect(coreDataStore.horses.map((h) => h.name)).toEqual(['New']));
		stop();
		// Only the horses count: the connectivity check that going offline arms may still ask for health.
		expect((await suite.fake.requests()).filter((r) => !r.path.startsWith('/api/health'))).toEqual([]);
	});

	it('gives shared horses their access and owners everything', async () => {
		const { effectiveHorseAccess, OWNER_ACCESS, isHorseOwner, permissionFromAccess } = await import('./horses');
		expect(
			effectiveHorseAccess({
				horseId: 'a',
				access: { info: 'none', analyses: 'none', diary: 'none', finance: 'none', files: 'none' }
			})
		).toBe(OWNER_ACCESS);
		const shared = effectiveHorseAccess({ horseId: 'a', isShared: true, permission: 'analyze' });
		expect(shared).toMatchObject({ analyses: 'edit', files: 'none' });
		expect(permissionFromAccess(shared)).toBe('analyze');
		expect(isHorseOwner({ horseId: 'a', ownerId: 'ABC' }, 'abc')).toBe(true);
		expect(isHorseOwner({ horseId: 'a', ownerId: 'ABC' }, null)).toBe(false);
	});
});

describe('file names from identifiers', () => {
	it.each([
		['../x', '___x'],
		['a/b', 'a_b'],
		['..', '__'],
		['a\\b:c', 'a_b_c'],
		['0f8e-AB_c', '0f8e-AB_c'],
		['', null],
		[null, null]
	])('%j → %j', (id, safe) => {
		expect(safeFileId(id)).toBe(safe);
	});

	it('keeps a photo whose horse id holds a slash inside the photo folder', async () => {
		const m = await load();
		void m;
		const { downloadHorseImage } = await import('./image-store');
		await suite.fake.script('/api/horses/*', {
			status: 200,
			body: { downloadUrl: 'http://127.0.0.1:10000/p/photo.jpg?sig=1' }
		});
		await suite.fake.script('/p/photo.jpg', { status: 200, body: 'jpeg' }, { server: 'blob' });
		const url = await downloadHorseImage('../../evil');
		expect(url).toMatch(/horse-______evil\.jpg\?v=\d+$/);
		expect(readdirSync(join(suite.host.dataDir, 'horse-images'))).toEqual(['horse-______evil.jpg']);
		expect(existsSync(join(suite.host.dataDir, 'evil.jpg'))).toBe(false);
		await (await import('./image-store')).cleanupImageCaches();
	});
});

describe('document copies and the coordinator', () => {
	it('keeps copies per account and clears them with the account', async () => {
		await load();
		const copies = await import('./document-copies');
		await suite.fake.script('/api/horse-documents/doc-1/url', {
			status: 200,
			body: { url: 'http://127.0.0.1:10000/d/doc-1.pdf?sig=2' }
		});
		await suite.fake.script('/d/doc-1.pdf', { status: 200, body: '%PDF-1.4' }, { server: 'blob' });
		const list = [
			{ documentId: 'doc-1', sizeBytes: 8, contentType: 'application/pdf' },
			{ documentId: 'big', sizeBytes: 6 * 1024 * 1024 },
			{ documentId: 'empty', sizeBytes: 0 }
		];
		await copies.saveDocumentList('h1', list);
		await copies.documentCopiesSettled();
		const path = await copies.getOfflineDocumentPath('doc-1');
		expect(path).toMatch(/horse-documents\/u1\/doc-1\.pdf$/);
		expect(await copies.getOfflineDocumentPath('big')).toBeNull();

		await signInAs('u2');
		expect(await copies.getSavedDocumentList('h1')).toBeNull();
		expect(await copies.getOfflineDocumentPath('doc-1')).toBeNull();

		await signInAs('u1');
		await import('./file-caches');
		const { clearAccountStores } = await import('$lib/account/account-stores');
		await clearAccountStores('logout');
		expect(existsSync(path!)).toBe(false);
		expect(await copies.getSavedDocumentList('h1')).toBeNull();
	});

	it('clears every cache, memory first, forgets passed quizzes, and reports zero use', async () => {
		const m = await load();
		void m;
		const { appCacheCoordinator } = await import('./cache-coordinator');
		const { advancedCache } = await import('$lib/cache/advanced-cache');
		await advancedCache.set('horses', ['h']);
		localStorage.setItem('velmora_analysis_quiz_completed:u1', '1');
		localStorage.setItem('velmora_user', '{}');
		const order: string[] = [];
		const clearMemory = vi.spyOn(advancedCache, 'clearMemory').mockImplementation(() => void order.push('memory'));
		vi.spyOn(advancedCache, 'clear').mockImplementation(async () => void order.push('disk'));
		await appCacheCoordinator.clearAll();
		expect(order).toEqual(['memory', 'disk']);
		clearMemory.mockRestore();
		vi.mocked(advancedCache.clear).mockRestore();
		await advancedCache.clear();
		expect(localStorage.getItem('velmora_analysis_quiz_completed:u1')).toBeNull();
		expect(localStorage.getItem('velmora_user')).toBe('{}');
		const stats = await appCacheCoordinator.getStats();
		expect(stats.disk).toMatchObject({ total: 0, budget: 500 * 1048576 });
		expect(stats.memory).toMatchObject({ total: 0, generalBudget: 8 * 1048576, maxVideoBlobs: 1 });
	});

	it('starts once, and a stop within 15 s cancels the reconciliation', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		try {
			const { appCacheCoordinator } = await import('./cache-coordinator');
			const info = vi.spyOn(console, 'info').mockImplementation(() => {});
			const stop = appCacheCoordinator.start();
			const second = appCacheCoordinator.start();
			second(); // does nothing: the first start holds
			expect(info).not.toHaveBeenCalled();
			stop();
			expect(info).toHaveBeenCalledWith('[Cache] Released transient memory (shutdown)');
			await vi.advanceTimersByTimeAsync(20000);
			expect(info.mock.calls.some(([line]) => line === '[Cache] Storage reconciliation')).toBe(false);
		} finally {
			vi.useRealTimers();
		}
	});
});
