// offlineDb over the real host: the SQL plugin for reads and the offline-store
// command for writes, run by velmora-invoke on temporary folders.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { freshPageModules, realHostEachTest, type SessionLink } from '../../../tests/real-host-suite';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, startRealHost, type RealHost } from '$lib/host/real-host';

type Module = typeof import('./offline-db');

let host: RealHost;
let mod: Module;
let session: SessionLink;

async function freshModules(): Promise<void> {
	({ mod, session } = await freshPageModules(host, () => import('./offline-db')));
}

function sql<T = Record<string, unknown>[]>(query: string, values: unknown[] = []): Promise<T> {
	return host.call<T>('plugin:sql|select', { db: 'sqlite:offline.db', query, values });
}

function writeLegacy(name: string, content: string): string {
	const dir = join(host.dataDir, 'offline-data');
	mkdirSync(dir, { recursive: true });
	const path = join(dir, name);
	writeFileSync(path, content);
	return path;
}

describe.skipIf(!realHostAvailable())('offlineDb', () => {
	realHostEachTest(
		async (started) => {
			host = started;
			await freshModules();
		},
		() => host
	);

	it('creates both tables and the three indexes on a new installation', async () => {
		expect(await mod.offlineDb.getAll('horses')).toEqual([]);
		const objects = await sql<{ type: string; name: string }[]>(
			"SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"
		);
		expect(objects).toEqual([
			{ type: 'index', name: 'idx_offline_items_created_at' },
			{ type: 'index', name: 'idx_offline_items_horse_id' },
			{ type: 'index', name: 'idx_offline_items_sync_status' },
			{ type: 'table', name: 'offline_collection_metadata' },
			{ type: 'table', name: 'offline_items' }
		]);
		const columns = await sql<{ name: string }[]>('PRAGMA table_info(offline_items)');
		expect(columns.map((c) => c.name)).toEqual([
			'collection',
			'id',
			'data',
			'horse_id',
			'created_at',
			'sync_status',
			'updated_at'
		]);
		const [mode] = await sql<{ journal_mode: string }[]>('PRAGMA journal_mode');
		expect(mode!.journal_mode).toBe('wal');
	});

	it('adds the etag column to an old metadata table and keeps its rows', async () => {
		await host.call('plugin:sql|load', { db: 'sqlite:offline.db' });
		await host.call('offline_db_transaction', {
			dbPath: 'sqlite:offline.db',
			statements: [
				{
					query:
						'CREATE TABLE offline_collection_metadata (collection TEXT PRIMARY KEY, version INTEGER NOT NULL DEFAULT 1, last_synced_at INTEGER)'
				},
				{ query: 'INSERT INTO offline_collection_metadata VALUES ($1, 1, $2)', values: ['horses', 1234] }
			]
		});
		expect(await mod.offlineDb.getLastSyncedAt('horses')).toBe(1234);
		expect(await mod.offlineDb.getCollectionEtag('horses')).toBeNull();
		await mod.offlineDb.setCollectionEtag('horses', 'W/"1"');
		expect(await mod.offlineDb.getCollectionEtag('horses')).toBe('W/"1"');
		expect(await mod.offlineDb.getLastSyncedAt('horses')).toBe(1234);
	});

	it('imports a legacy file once and sets it aside, so an emptied store does not get it back', async () => {
		const path = writeLegacy(
			'horses.json',
			JSON.stringify({
				items: { h1: { horseId: 'h1', name: 'Ada' }, h2: { horseId: 'h2', name: 'Bo' } },
				lastSyncedAt: 1714557600000
			})
		);
		const horses = await mod.offlineDb.getAll('horses');
		expect(horses.map((h) => h.name).sort()).toEqual(['Ada', 'Bo']);
		expect(await mod.offlineDb.getLastSyncedAt('horses')).toBe(1714557600000);
		expect(readdirSync(join(host.dataDir, 'offline-data'))).toEqual(['horses.json.imported']);

		// The sign-out clean-up empties the store; the next start must not bring the
		// earlier account's horses back.
		await mod.offlineDb.clearAllExcept('video_uploads', 'kept_videos');
		await freshModules();
		expect(await mod.offlineDb.getAll('horses')).toEqual([]);
		expect(path).toContain('horses.json');
	});

	it.each([
		['a file without items', '{"lastSyncedAt": 5}', 'empty', 5],
		['a file that is not an object', '[1, 2]', 'empty', null],
		['a file that does not parse', '{"items": ', 'skipped', null]
	])('treats %s as harmless', async (_name, content, outcome, synced) => {
		writeLegacy('diaries.json', content);
		expect(await mod.offlineDb.getAll('diaries')).toEqual([]);
		expect(await mod.offlineDb.getLastSyncedAt('diaries')).toBe(synced);
		const files = readdirSync(join(host.dataDir, 'offline-data'));
		if (outcome === 'empty') expect(files).toEqual(['diaries.json.imported']);
		else {
			expect(files).toEqual(['diaries.json']);
			expect(console.warn).toHaveBeenCalledWith(
				'Failed to migrate legacy offline collection "diaries":',
				expect.anything()
			);
		}
		// Later operations still work: the store never fails for ever on one file.
		await mod.offlineDb.upsert('diaries', 'd1', { diaryId: 'd1' });
		expect(await mod.offlineDb.getById('diaries', 'd1')).toEqual({ diaryId: 'd1' });
	});

	it('lists newest first, undated records last, ties by last write, and pages that order', async () => {
		const db = mod.offlineDb;
		// The clock of the last write, stepped by hand: "none2" is written after the others.
		const now = Date.now();
		vi.useFakeTimers({ toFake: ['Date'], now });
		onTestFinished(() => void vi.useRealTimers());
		await db.upsert('analyses', 'none', { analysisId: 'none' });
		await db.upsert('analyses', 'text', { analysisId: 'text', createdAt: 'not a date' });
		await db.upsert('analyses', 'may', { analysisId: 'may', createdAt: '2024-05-01T10:00:00Z' });
		await db.upsert('analyses', 'june', { analysisId: 'june', created_at: Date.UTC(2024, 5, 1) });
		vi.setSystemTime(now + 1000);
		await db.upsert('analyses', 'none2', { analysisId: 'none2', createdAt: null });
		const order = (await db.getAll('analyses')).map((a) => a.analysisId);
		expect(order.slice(0, 3)).toEqual(['june', 'may', 'none2']);
		expect(order.slice(3).sort()).toEqual(['none', 'text']);
		expect((await db.getPage('analyses', 2, 1)).map((a) => a.analysisId)).toEqual(['may', 'none2']);
		const rows = await sql<{ id: string; created_at: number | null }[]>(
			"SELECT id, created_at FROM offline_items WHERE id IN ('may', 'text')  ORDER BY id"
		);
		expect(rows).toEqual([
			{ id: 'may', created_at: Date.UTC(2024, 4, 1, 10) },
			{ id: 'text', created_at: null }
		]);
	});

	it('finds by horse through the index under either spelling, and by any other member by value', async () => {
		const db = mod.offlineDb;
		await db.upsertMany('horses', {
			a: { horseId: 'h1', name: 'Ada', syncStatus: 'pending' },
			b: { horse_id: 'h1', name: 'Bo' },
			c: { horseId: '', horse_id: 'h1', name: 'Cy' },
			d: { horseId: 'h2', name: 5 }
		});
		const ids = async (field: string, value: unknown) =>
			(await db.getByField('horses', field, value)).map((r) => r.name).sort();
		expect(await ids('horseId', 'h1')).toEqual(['Ada', 'Bo']);
		expect(await ids('horse_id', 'h1')).toEqual(['Ada', 'Bo']);
		expect(await ids('sync_status', 'pending')).toEqual(['Ada']);
		expect(await ids('name', 5)).toEqual([5]);
		expect(await ids('name', '5')).toEqual([]);
		expect(await db.getById('horses', 'missing')).toBeNull();
	});

	it('keeps the etag and the last synchronisation apart', async () => {
		const db = mod.offlineDb;
		await db.setLastSyncedAt('analyses:page:1:size:50', 100);
		await db.setCollectionEtag('analyses:page:1:size:50', '"e1"');
		expect(await db.getLastSyncedAt('analyses:page:1:size:50')).toBe(100);
		await db.setLastSyncedAt('analyses:page:1:size:50', 200);
		expect(await db.getCollectionEtag('analyses:page:1:size:50')).toBe('"e1"');
		expect(await db.getLastSyncedAt('never')).toBeNull();
		expect(await db.getCollectionEtag('never')).toBeNull();
	});

	it('replaces a collection whole, and replaces or removes one horse’s rows', async () => {
		const db = mod.offlineDb;
		await db.upsertMany('diaries', { d1: { horseId: 'h1' }, d2: { horseId: 'h2' } });
		await db.replaceByHorseId('diaries', 'h1', { d3: { horseId: 'h1' } });
		expect((await db.getAll('diaries')).map((d) => d.horseId).sort()).toEqual(['h1', 'h2']);
		await db.removeByHorseId('diaries', 'h2');
		expect(await db.getAll('diaries')).toEqual([{ horseId: 'h1' }]);

		const before = Date.now();
		await db.replaceAll('diaries', {});
		expect(await db.getAll('diaries')).toEqual([]);
		expect(await db.getLastSyncedAt('diaries')).toBeGreaterThanOrEqual(before);

		const calls = host.double.calls.filter((c) => c.cmd === 'offline_db_transaction').length;
		await db.upsertMany('diaries', {});
		expect(host.double.calls.filter((c) => c.cmd === 'offline_db_transaction')).toHaveLength(calls);
	});

	it('clears everything but the named collections, rows and metadata alike', async () => {
		const db = mod.offlineDb;
		for (const c of ['horses', 'video_uploads', 'kept_videos']) {
			await db.upsert(c, 'x', { c });
			await db.setLastSyncedAt(c, 1);
		}
		await db.clearAllExcept('video_uploads', 'kept_videos');
		expect(await db.getAll('horses')).toEqual([]);
		expect(await db.getLastSyncedAt('horses')).toBeNull();
		expect(await db.getAll('video_uploads')).toEqual([{ c: 'video_uploads' }]);
		expect(await db.getLastSyncedAt('kept_videos')).toBe(1);
		await db.clearAllExcept();
		expect(await sql('SELECT * FROM offline_items')).toEqual([]);
		expect(await sql('SELECT * FROM offline_collection_metadata')).toEqual([]);
	});

	it('drops an operation whose account changed while the store was starting, before touching it', async () => {
		await signInAs('u1');
		const pending = mod.offlineDb.upsert('horses', 'h1', { horseId: 'h1' });
		session.beginAccountChange();
		await expect(pending).rejects.toMatchObject({ code: 'ACCOUNT_CHANGED' });
		expect(host.double.calls.filter((c) => c.cmd === 'offline_db_transaction')).toHaveLength(0);
		// Work that starts during the change itself (the clean-up) goes through.
		await mod.offlineDb.clearAllExcept('video_uploads', 'kept_videos');
		expect(await mod.offlineDb.getAll('horses')).toEqual([]);
	});

	it('starts again after a failed start', async () => {
		const db = mod.offlineDb;
		host.double.mockCommand('plugin:sql|load', () => Promise.reject('disk gone'));
		await expect(db.getAll('horses')).rejects.toBe('disk gone');
		host.double.mockCommand('plugin:sql|load', (args) => host.call('plugin:sql|load', args));
		expect(await db.getAll('horses')).toEqual([]);
		expect(host.double.calls.filter((c) => c.cmd === 'plugin:sql|load')).toHaveLength(2);
	});
});

describe.skipIf(!realHostAvailable())('the offline-store command as the page meets it', () => {
	beforeEach(async () => {
		host = await startRealHost();
		await freshModules();
		await mod.offlineDb.init();
	});
	afterEach(async () => {
		await host.close();
	});

	const write = (statements: { query: string; values?: unknown[] }[]) =>
		mod.offlineDb.executeWriteTransaction(statements as never);

	it('rolls the whole list back when one statement fails', async () => {
		await expect(
			write([
				{ query: "INSERT INTO offline_items VALUES ('horses', 'a', '{}', NULL, NULL, NULL, 1)" },
				{ query: 'INSERT INTO no_such_table VALUES (1)' }
			])
		).rejects.toMatch(/^Failed to execute offline DB statement: error returned from database: /);
		expect(await sql('SELECT id FROM offline_items')).toEqual([]);
	});

	it('refuses to attach another database file', async () => {
		const other = join(host.root, 'other.db');
		await expect(write([{ query: 'ATTACH DATABASE $1 AS other', values: [other] }])).rejects.toMatch(/./);
		expect(readdirSync(host.root)).not.toContain('other.db');
	});

	it('refuses a query holding two statements instead of running half of it', async () => {
		await expect(
			write([
				{
					query:
						"INSERT INTO offline_items VALUES ('horses', 'a', '{}', NULL, NULL, NULL, 1); DELETE FROM offline_collection_metadata"
				}
			])
		).rejects.toMatch(/./);
		expect(await sql('SELECT id FROM offline_items')).toEqual([]);
	});
});
