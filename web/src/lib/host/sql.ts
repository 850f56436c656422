// SQLite databases in the application configuration folder, through the host's
// "sql" plugin. Values are always sent apart from the SQL text and bound by the
// host: write "$1", "$2" ... (or "?") in the query and pass the values in order.
//
//   const db = await Database.load('sqlite:offline.db');
//   await db.execute('INSERT INTO t (a, b) VALUES ($1, $2)', ['x', 2]);
//   const rows = await db.select<{ a: string }[]>('SELECT a FROM t WHERE b = $1', [2]);
import { invoke } from './core';

/**
 * A value a parameter can take. null binds NULL, booleans 1 or 0, numbers
 * INTEGER (whole numbers) or REAL, strings TEXT; arrays and objects bind as
 * their compact JSON text.
 */
export type SqlValue = null | boolean | number | string | SqlValue[] | { [key: string]: SqlValue };

/** What `execute` reports (the host answers `[rowsAffected, lastInsertId]`). */
export interface QueryResult {
	/** Rows inserted, updated or deleted by the statement; 0 for other statements. */
	rowsAffected: number;
	/** The connection's last inserted row id (also after statements that insert nothing). */
	lastInsertId: number;
}

export class Database {
	/** The "sqlite:<file>" text the database was loaded with; the host's handle. */
	readonly path: string;

	constructor(path: string) {
		this.path = path;
	}

	/**
	 * Opens (creating when missing) a database: "sqlite:" followed by a file
	 * name relative to the configuration folder. Absolute paths and ".." are
	 * refused. Loading the same path again returns a handle to the same
	 * connection.
	 */
	static async load(path: string): Promise<Database> {
		const handle = await invoke<string>('plugin:sql|load', { db: path });
		return new Database(handle);
	}

	/** A handle for a path, without opening it (calls fail until it is loaded). */
	static get(path: string): Database {
		return new Database(path);
	}

	/** Runs one statement that returns no rows. */
	async execute(query: string, bindValues: SqlValue[] = []): Promise<QueryResult> {
		const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:sql|execute', {
			db: this.path,
			query,
			values: bindValues
		});
		return { rowsAffected, lastInsertId };
	}

	/**
	 * Runs one query and answers its rows as objects keyed by column name:
	 * INTEGER and REAL as numbers, TEXT as strings, NULL as null, BLOB as an
	 * array of byte values.
	 */
	async select<T = Record<string, unknown>[]>(query: string, bindValues: SqlValue[] = []): Promise<T> {
		return invoke<T>('plugin:sql|select', { db: this.path, query, values: bindValues });
	}

	/** Closes this database, or, with `all`, every database the page loaded. */
	async close(all = false): Promise<boolean> {
		return invoke<boolean>('plugin:sql|close', all ? {} : { db: this.path });
	}
}

export default Database;
