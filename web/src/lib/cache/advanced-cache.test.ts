// advancedCache over the real host's file plugin on a temporary folder.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, startRealHost, type RealHost, reloadPageModules } from '$lib/host/real-host';
import { checkDiskPartitions } from './cache-budgets';

type Module = typeof import('./advanced-cache');
type Session = typeof import('$lib/api/session-link');

const MiB = 1048576;
let host: RealHost;
let mod: Module;
let session: Session;

/** A string whose estimated size (two bytes a character, quotes included) is `bytes`. */
function valueOfSize(bytes: number): string {
	return 'x'.repeat(bytes / 2 - 2);
}

const cacheDir = () => join(host.dataDir, 'cache');
const files = () => (existsSync(cacheDir()) ? readdirSync(cacheDir()).sort() : []);

describe('cache budgets', () => {
	it('refuses partitions that do not add up to the whole', () => {
		expect(() => checkDiskPartitions({ total: 10, a: 4, b: 6 })).not.toThrow();
		expect(() => checkDiskPartitions({ total: 10, a: 4, b: 5 })).toThrow(
			'Cache disk partitions must equal the app-wide disk budget'
		);
	});
});

describe.skipIf(!realHostAvailable())('advancedCache', () => {
	beforeEach(async () => {
		host = await startRealHost();
		await reloadPageModules(host);
		mod = await import('./advanced-cache');
		session = await import('$lib/api/session-link');
		await signInAs('u1');
	});
	afterEach(async () => {
		vi.useRealTimers();
		await host.close();
	});

	it('serves an entry at exactly its time to live and not a millisecond later, from memory and from disk', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 });
		const cache = mod.advancedCache;
		await cache.set('k', { a: 1 }, { ttl: 1000 });
		vi.setSystemTime(1_001_000);
		expect(await cache.get('k')).toEqual({ a: 1 });
		cache.clearMemory();
		expect(await cache.get('k')).toEqual({ a: 1 });
		vi.setSystemTime(1_001_001);
		expect(await cache.get('k')).toBeNull();
		cache.clearMemory();
		expect(await cache.get('k')).toBeNull();
		// The expired file is gone too.
		expect(files()).toEqual([]);
	});

	it('keeps one file per account and key', async () => {
		const cache = mod.advancedCache;
		await cache.set('horses', ['a']);
		await signInAs('u2');
		expect(await cache.get('horses')).toBeNull();
		await cache.set('horses', ['b']);
		await signInAs(null);
		await cache.set('horses', ['c']);
		expect(files()).toEqual(['anonymous_horses.cache.json', 'u1_horses.cache.json', 'u2_horses.cache.json']);
		await signInAs('u1');
		cache.clearMemory();
		expect(await cache.get('horses')).toEqual(['a']);
	});

	it('keeps raw bytes in memory only, 9 MiB on disk only, and 11 MiB nowhere', async () => {
		const cache = mod.advancedCache;
		await cache.set('blob', new Blob([new Uint8Array(100)]));
		expect(files()).toEqual([]);
		expect(await cache.get('blob')).toBeInstanceOf(Blob);
		cache.clearMemory();
		expect(await cache.get('blob')).toBeNull();

		await cache.set('nine', valueOfSize(9 * MiB));
		expect((await cache.getStats()).memory.totalEntries).toBe(0);
		expect(files()).toEqual(['u1_nine.cache.json']);
		expect((await cache.get<string>('nine'))!.length).toBe((9 * MiB) / 2 - 2);
		expect((await cache.getStats()).memory.totalEntries).toBe(0);

		const fetch = vi.fn(async () => valueOfSize(11 * MiB));
		await cache.withCache('eleven', fetch);
		await cache.withCache('eleven', fetch);
		expect(fetch).toHaveBeenCalledTimes(2);
		expect(files()).toEqual(['u1_nine.cache.json']);
	});

	it('trims the disk level to 80 % of its budget by the recorded sizes, oldest first, and drops unreadable files', async () => {
		const cache = mod.advancedCache;
		await cache.get('warm-up'); // creates the folder
		mkdirSync(cacheDir(), { recursive: true });
		// 21 entries of half a MiB each: 10.5 MiB against a 10 MiB budget.
		for (let i = 0; i < 21; i++) {
			const entry = {
				data: i,
				timestamp: 1000 + i,
				ttl: 1e12,
				size: MiB / 2,
				metadata: { priority: 'medium', version: '1.0' }
			};
			writeFileSync(join(cacheDir(), `u1_e${String(i).padStart(2, '0')}.cache.json`), JSON.stringify(entry));
		}
		writeFileSync(join(cacheDir(), 'broken.cache.json'), '{not json');
		writeFileSync(join(cacheDir(), 'notes.txt'), 'not ours');
		await cache.cleanup();
		const left = files();
		expect(left).toContain('notes.txt');
		expect(left).not.toContain('broken.cache.json');
		const kept = left.filter((f) => f.startsWith('u1_e'));
		expect(kept).toHaveLength(16); // 8 MiB
		expect(kept[0]).toBe('u1_e05.cache.json');
		const stats = await cache.getStats();
		expect(stats.fileSystem).toEqual({ totalEntries: 16, totalSize: 8 * MiB, oldestEntry: 1005, newestEntry: 1020 });
	});

	it('fetches again after a null, and drops a fetch whose account changed meanwhile', async () => {
		const cache = mod.advancedCache;
		const nothing = vi.fn(async () => null);
		await cache.withCache('n', nothing);
		await cache.withCache('n', nothing);
		expect(nothing).toHaveBeenCalledTimes(2);

		const slow = cache.withCache('horses', async () => {
			session.beginAccountChange();
			return ['old account'];
		});
		await expect(slow).rejects.toMatchObject({ code: 'ACCOUNT_CHANGED' });
		expect(files()).not.toContain('u1_horses.cache.json');
	});

	it('clears a tag for the entries stored with it, and everything without one', async () => {
		const cache = mod.advancedCache;
		await cache.set('analyses-calendar-365', { d: 1 }, { tags: ['calendar'] });
		await cache.set('analyses-calendar-h1-30', { d: 2 }, { tags: ['calendar'] });
		await cache.set('horses', ['h']);
		await cache.clear('calendar');
		expect(files()).toEqual(['u1_horses.cache.json']);
		expect(await cache.get('analyses-calendar-365')).toBeNull();
		await signInAs('u2');
		await cache.set('horses', ['other']);
		await cache.clear();
		expect(files()).toEqual([]);
		expect((await cache.getStats()).memory.totalEntries).toBe(0);
	});

	it('evicts the least recently used entries from memory to fit the budget', () => {
		const memory = new mod.MemoryCache(100);
		const entry = (size: number) => ({
			data: size,
			timestamp: Date.now(),
			ttl: 1e9,
			size,
			metadata: { priority: 'medium', version: '1.0' }
		});
		memory.set('a', entry(40));
		memory.set('b', entry(40));
		memory.get('a');
		memory.set('c', entry(40));
		expect(memory.get('b')).toBeUndefined();
		expect(memory.get('a')).toBeDefined();
		memory.set('huge', entry(101));
		expect(memory.getStats().totalEntries).toBe(2);
		expect(mod.estimateSize({ a: 'b' })).toBe(18);
		expect(mod.cacheFileName('u1:horse-a/b.c')).toBe('u1_horse-a_b.c.cache.json');
	});
});
