import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { realHostAvailable, startRealHost, type RealHost } from './real-host';
import Database from './sql';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

describe('sql', () => {
	beforeEach(() => {
		installHostDouble();
		mockCommand('plugin:sql|load', (args: { db: string }) => args.db);
	});
	afterEach(() => {
		uninstallHostDouble();
	});

	it('keeps values apart from the SQL text and maps the execute answer', async () => {
		mockCommand('plugin:sql|execute', () => [1, 42]);
		const db = await Database.load('sqlite:offline.db');
		const result = await db.execute('INSERT INTO t (a, b) VALUES ($1, $2)', ['x', { k: [1] }]);
		expect(result).toEqual({ rowsAffected: 1, lastInsertId: 42 });
		expect(hostCalls('plugin:sql|load')[0]!.args).toEqual({ db: 'sqlite:offline.db' });
		expect(hostCalls('plugin:sql|execute')[0]!.args).toEqual({
			db: 'sqlite:offline.db',
			query: 'INSERT INTO t (a, b) VALUES ($1, $2)',
			values: ['x', { k: [1] }]
		});
	});

	it('selects on its own database with the values apart, none when none are given', async () => {
		mockCommand('plugin:sql|select', () => []);
		const db = Database.get('sqlite:offline.db');
		await db.select('SELECT id FROM t WHERE id = $1', ['h1']);
		await db.select('SELECT 1');
		expect(hostCalls('plugin:sql|select').map((c) => c.args)).toEqual([
			{ db: 'sqlite:offline.db', query: 'SELECT id FROM t WHERE id = $1', values: ['h1'] },
			{ db: 'sqlite:offline.db', query: 'SELECT 1', values: [] }
		]);
	});

	it.each([
		[false, { db: 'sqlite:a.db' }],
		[true, {}]
	])('close(all=%s) sends %j', async (all, sent) => {
		mockCommand('plugin:sql|close', () => true);
		await expect(Database.get('sqlite:a.db').close(all)).resolves.toBe(true);
		expect(hostCalls('plugin:sql|close')[0]!.args).toEqual(sent);
	});
});

describe.skipIf(!realHostAvailable())('sql on the real host', () => {
	let host: RealHost;
	beforeEach(async () => {
		host = await startRealHost();
	});
	afterEach(async () => {
		uninstallHostDouble();
		await host.close();
	});

	it('stores a value written as SQL as plain text and runs none of it', async () => {
		const db = await Database.load('sqlite:offline.db');
		await db.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT)');
		const attack = "x'); DROP TABLE t; --";
		await db.execute('INSERT INTO t (a) VALUES ($1)', [attack]);
		await db.execute('INSERT INTO t (a) VALUES ($1)', ['y']);
		expect(await db.select('SELECT a FROM t WHERE a = $1', ["' OR '1'='1"])).toEqual([]);
		expect(await db.select('SELECT a FROM t ORDER BY id')).toEqual([{ a: attack }, { a: 'y' }]);
	});
});
