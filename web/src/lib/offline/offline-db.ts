// The page's offline copy of the user's data: one SQLite database used as a
// small document store. Reads go through the SQL plugin; every write is one
// `offline_db_transaction` call, so a change is stored whole or not at all.
import { invoke } from '$lib/host';
import { exists, readTextFile, rename } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import Database, { type SqlValue } from '$lib/host/sql';
import { assertSameAccountGeneration, currentAccountGeneration } from '$lib/api/session-link';
import { parseServerDate } from '$lib/utils/server-date';

export const DB_PATH = 'sqlite:offline.db';
export const LEGACY_FOLDER = 'offline-data';
const METADATA_VERSION = 1;
/** Suffix a legacy collection file gets once it has been imported. */
export const LEGACY_IMPORTED_SUFFIX = '.imported';

export const Collections = {
	HORSES: 'horses',
	DIARIES: 'diaries',
	ANALYSES: 'analyses',
	VIDEO_UPLOADS: 'video_uploads',
	KEPT_VIDEOS: 'kept_videos'
} as const;
export type CollectionName = (typeof Collections)[keyof typeof Collections];

const LEGACY_ORDER: CollectionName[] = ['horses', 'diaries', 'analyses', 'video_uploads', 'kept_videos'];

/** One statement of a write transaction, as `offline_db_transaction` takes it. */
export interface OfflineSqlStatement {
	query: string;
	values?: SqlValue[] | null;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type OfflineRecord = Record<string, any>;

const SCHEMA = [
	`CREATE TABLE IF NOT EXISTS offline_items (
		collection TEXT NOT NULL,
		id TEXT NOT NULL,
		data TEXT NOT NULL,
		horse_id TEXT,
		created_at INTEGER,
		sync_status TEXT,
		updated_at INTEGER NOT NULL,
		PRIMARY KEY (collection, id)
	)`,
	`CREATE TABLE IF NOT EXISTS offline_collection_metadata (
		collection TEXT PRIMARY KEY,
		version INTEGER NOT NULL DEFAULT 1,
		last_synced_at INTEGER,
		etag TEXT
	)`
];
const INDEXES = [
	'CREATE INDEX IF NOT EXISTS idx_offline_items_horse_id ON offline_items(collection, horse_id)',
	'CREATE INDEX IF NOT EXISTS idx_offline_items_created_at ON offline_items(collection, created_at)',
	'CREATE INDEX IF NOT EXISTS idx_offline_items_sync_status ON offline_items(collection, sync_status)'
];

const ORDER = 'ORDER BY created_at DESC, updated_at DESC';
const SELECT_ALL = `SELECT data FROM offline_items WHERE collection = $1 ${ORDER}`;
const UPSERT =
	'INSERT INTO offline_items (collection, id, data, horse_id, created_at, sync_status, updated_at) ' +
	'VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT(collection, id) DO UPDATE SET data = excluded.data, ' +
	'horse_id = excluded.horse_id, created_at = excluded.created_at, sync_status = excluded.sync_status, ' +
	'updated_at = excluded.updated_at';
const METADATA =
	'INSERT INTO offline_collection_metadata (collection, version, last_synced_at) VALUES ($1, $2, $3) ' +
	'ON CONFLICT(collection) DO UPDATE SET version = excluded.version, last_synced_at = excluded.last_synced_at';
const ETAG =
	'INSERT INTO offline_collection_metadata (collection, version, last_synced_at, etag) VALUES ($1, $2, NULL, $3) ' +
	'ON CONFLICT(collection) DO UPDATE SET version = excluded.version, etag = excluded.etag';

export function nullableString(value: unknown): string | null {
	return typeof value === 'string' && value !== '' ? value : null;
}

function pick(record: OfflineRecord, camel: string, snake: string): unknown {
	const v = record[camel];
	return v === null || v === undefined ? record[snake] : v;
}

function toEpochMs(value: unknown): number | null {
	let ms: number | null = null;
	if (typeof value === 'number') ms = value;
	else if (typeof value === 'string') ms = parseServerDate(value)?.getTime() ?? null;
	return ms !== null && Number.isFinite(ms) ? ms : null;
}

/** The columns copied out of a record for the indexes. */
export function extractIndexedFields(record: OfflineRecord): {
	horse_id: string | null;
	created_at: number | null;
	sync_status: string | null;
} {
	return {
		horse_id: nullableString(pick(record, 'horseId', 'horse_id')),
		created_at: toEpochMs(pick(record, 'createdAt', 'created_at')),
		sync_status: nullableString(pick(record, 'syncStatus', 'sync_status'))
	};
}

export function buildUpsertStatement(collection: string, id: string, record: OfflineRecord): OfflineSqlStatement {
	const f = extractIndexedFields(record);
	return {
		query: UPSERT,
		values: [collection, id, JSON.stringify(record), f.horse_id, f.created_at, f.sync_status, Date.now()]
	};
}

export function buildMetadataStatement(collection: string, lastSyncedAt: number | null): OfflineSqlStatement {
	return { query: METADATA, values: [collection, METADATA_VERSION, lastSyncedAt] };
}

export function buildReplaceAllStatements(
	collection: string,
	records: Record<string, OfflineRecord>,
	lastSyncedAt: number | null
): OfflineSqlStatement[] {
	return [
		{ query: 'DELETE FROM offline_items WHERE collection = $1', values: [collection] },
		...Object.entries(records).map(([id, r]) => buildUpsertStatement(collection, id, r)),
		buildMetadataStatement(collection, lastSyncedAt)
	];
}

function parseRows(rows: { data: string }[]): OfflineRecord[] {
	return rows.map((row) => JSON.parse(row.data) as OfflineRecord);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

class OfflineDb {
	initialized = false;
	initPromise: Promise<void> | null = null;
	dbPromise: Promise<Database> | null = null;
	dirPath = '';

	init(): Promise<void> {
		if (this.initialized) return Promise.resolve();
		if (!this.initPromise) {
			this.initPromise = this.#initialise().catch((error) => {
				this.initPromise = null;
				this.dbPromise = null;
				throw error;
			});
		}
		return this.initPromise;
	}

	async #initialise(): Promise<void> {
		this.dirPath = await join(await appDataDir(), LEGACY_FOLDER);
		const db = await this.getDb();
		await this.configureSqlite(db);
		await this.ensureSchema(db);
		await this.migrateJsonCollections(db);
		this.initialized = true;
	}

	getDb(): Promise<Database> {
		if (!this.dbPromise) this.dbPromise = Database.load(DB_PATH);
		return this.dbPromise;
	}

	async configureSqlite(db: Database): Promise<void> {
		await db.execute('PRAGMA journal_mode = WAL');
		await db.execute('PRAGMA synchronous = NORMAL');
		await db.execute('PRAGMA foreign_keys = ON');
	}

	async ensureSchema(db: Database): Promise<void> {
		for (const statement of SCHEMA) await db.execute(statement);
		const columns = await db.select<{ name: string }[]>('PRAGMA table_info(offline_collection_metadata)');
		if (!columns.some((c) => c.name === 'etag')) {
			await db.execute('ALTER TABLE offline_collection_metadata ADD COLUMN etag TEXT');
		}
		for (const statement of INDEXES) await db.execute(statement);
	}

	async migrateJsonCollections(db: Database): Promise<void> {
		for (const collection of LEGACY_ORDER) {
			const [row] = await db.select<{ count: number }[]>(
				'SELECT COUNT(*) AS count FROM offline_items WHERE collection = $1',
				[collection]
			);
			if ((row?.count ?? 0) > 0) continue;
			const legacy = await this.readLegacyCollection(collection);
			if (!legacy) continue;
			// A file that parses but holds no items object is an empty collection,
			// not a failure that would repeat on every start.
			const items = isPlainObject(legacy.content.items) ? (legacy.content.items as Record<string, OfflineRecord>) : {};
			const synced = legacy.content.lastSyncedAt;
			await this.executeWriteTransaction(
				buildReplaceAllStatements(collection, items, typeof synced === 'number' ? synced : null)
			);
			// Imported once: renamed so that it cannot come back into an emptied
			// store (for example the next account's, after the sign-out clean-up).
			try {
				await rename(legacy.path, legacy.path + LEGACY_IMPORTED_SUFFIX);
			} catch (error) {
				console.warn(`Failed to set aside imported offline collection "${collection}":`, error);
			}
		}
	}

	async readLegacyCollection(collection: string): Promise<{ path: string; content: Record<string, unknown> } | null> {
		try {
			const path = await join(this.dirPath, `${collection}.json`);
			if (!(await exists(path))) return null;
			const parsed: unknown = JSON.parse(await readTextFile(path));
			return { path, content: isPlainObject(parsed) ? parsed : {} };
		} catch (error) {
			console.warn(`Failed to migrate legacy offline collection "${collection}":`, error);
			return null;
		}
	}

	async executeWriteTransaction(statements: OfflineSqlStatement[]): Promise<void> {
		if (statements.length === 0) return;
		await invoke('offline_db_transaction', { dbPath: DB_PATH, statements });
	}

	/** Init, then the account check on the number alone (the clean-up itself runs mid-change). */
	async #ready(): Promise<Database> {
		const g = currentAccountGeneration();
		await this.init();
		assertSameAccountGeneration(g);
		return this.getDb();
	}

	async #write(build: () => OfflineSqlStatement[]): Promise<void> {
		await this.#ready();
		await this.executeWriteTransaction(build());
	}

	async getAll(collection: string): Promise<OfflineRecord[]> {
		const db = await this.#ready();
		return parseRows(await db.select(SELECT_ALL, [collection]));
	}

	async getPage(collection: string, limit: number, offset = 0): Promise<OfflineRecord[]> {
		const db = await this.#ready();
		return parseRows(await db.select(`${SELECT_ALL} LIMIT $2 OFFSET $3`, [collection, limit, offset]));
	}

	async getById(collection: string, id: string): Promise<OfflineRecord | null> {
		const db = await this.#ready();
		const rows = await db.select<{ data: string }[]>(
			'SELECT data FROM offline_items WHERE collection = $1 AND id = $2 LIMIT 1',
			[collection, id]
		);
		return rows.length ? parseRows(rows)[0]! : null;
	}

	async getByField(collection: string, field: string, value: unknown): Promise<OfflineRecord[]> {
		const column =
			field === 'horseId' || field === 'horse_id'
				? 'horse_id'
				: field === 'syncStatus' || field === 'sync_status'
					? 'sync_status'
					: null;
		if (!column) return (await this.getAll(collection)).filter((r) => r[field] === value);
		const db = await this.#ready();
		return parseRows(
			await db.select(`SELECT data FROM offline_items WHERE collection = $1 AND ${column} = $2 ${ORDER}`, [
				collection,
				value as SqlValue
			])
		);
	}

	async getLastSyncedAt(collection: string): Promise<number | null> {
		const db = await this.#ready();
		const rows = await db.select<{ last_synced_at: number | null }[]>(
			'SELECT last_synced_at FROM offline_collection_metadata WHERE collection = $1 LIMIT 1',
			[collection]
		);
		return rows[0]?.last_synced_at ?? null;
	}

	async getCollectionEtag(collection: string): Promise<string | null> {
		const db = await this.#ready();
		const rows = await db.select<{ etag: string | null }[]>(
			'SELECT etag FROM offline_collection_metadata WHERE collection = $1 LIMIT 1',
			[collection]
		);
		return rows[0]?.etag ?? null;
	}

	upsert(collection: string, id: string, record: OfflineRecord): Promise<void> {
		return this.#write(() => [buildUpsertStatement(collection, id, record)]);
	}

	upsertMany(collection: string, records: Record<string, OfflineRecord>): Promise<void> {
		return this.#write(() => Object.entries(records).map(([id, r]) => buildUpsertStatement(collection, id, r)));
	}

	remove(collection: string, id: string): Promise<void> {
		return this.#write(() => [
			{ query: 'DELETE FROM offline_items WHERE collection = $1 AND id = $2', values: [collection, id] }
		]);
	}

	replaceAll(collection: string, records: Record<string, OfflineRecord>): Promise<void> {
		return this.#write(() => buildReplaceAllStatements(collection, records, Date.now()));
	}

	replaceByHorseId(collection: string, horseId: string, records: Record<string, OfflineRecord>): Promise<void> {
		return this.#write(() => [
			{ query: 'DELETE FROM offline_items WHERE collection = $1 AND horse_id = $2', values: [collection, horseId] },
			...Object.entries(records).map(([id, r]) => buildUpsertStatement(collection, id, r))
		]);
	}

	removeByHorseId(collection: string, horseId: string): Promise<void> {
		return this.#write(() => [
			{ query: 'DELETE FROM offline_items WHERE collection = $1 AND horse_id = $2', values: [collection, horseId] }
		]);
	}

	setLastSyncedAt(collection: string, time: number | null): Promise<void> {
		return this.#write(() => [buildMetadataStatement(collection, time)]);
	}

	setCollectionEtag(collection: string, etag: string | null): Promise<void> {
		return this.#write(() => [{ query: ETAG, values: [collection, METADATA_VERSION, etag] }]);
	}

	removeCollection(collection: string): Promise<void> {
		return this.#write(() => [
			{ query: 'DELETE FROM offline_items WHERE collection = $1', values: [collection] },
			{ query: 'DELETE FROM offline_collection_metadata WHERE collection = $1', values: [collection] }
		]);
	}

	clearAll(): Promise<void> {
		return this.#write(() => [
			{ query: 'DELETE FROM offline_items' },
			{ query: 'DELETE FROM offline_collection_metadata' }
		]);
	}

	clearAllExcept(...keep: string[]): Promise<void> {
		const placeholders = keep.map((_, i) => `$${i + 1}`).join(', ');
		return this.#write(() => [
			{ query: `DELETE FROM offline_items WHERE collection NOT IN (${placeholders})`, values: keep },
			{ query: `DELETE FROM offline_collection_metadata WHERE collection NOT IN (${placeholders})`, values: keep }
		]);
	}
}

export type { OfflineDb };

export const offlineDb = new OfflineDb();
