// Download caches over the real host's files, downloading from the fake back end.
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { reloadPageModules } from '$lib/host/real-host';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { signInAs, tokenOf } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import { extensionFor, fileNameFor, withoutQuery } from './file-download-cache';
import { authorizationFor } from '$lib/api/authorized';

const suite = useRealHostWithBackend();

type Mod = typeof import('./file-download-cache');
type Session = typeof import('$lib/api/session-link');

async function load(): Promise<{ mod: Mod; session: Session }> {
	await reloadPageModules(suite.host);
	const session = await import('$lib/api/session-link');
	await signInAs('u1');
	return { mod: await import('./file-download-cache'), session };
}

const API = 'http://localhost:7071';
const BLOB = 'http://127.0.0.1:10000';
const folder = (name: string) => join(suite.host.dataDir, name);

describe('file names and extensions', () => {
	it.each([
		['https://x/y/clip.MP4?sig=abc&se=1', undefined, 'mp4'],
		['https://x/y/result.json', undefined, 'json'],
		['https://x/y/blob', undefined, 'bin'],
		['https://x/y/file.exe', undefined, 'bin'],
		['https://x/y/blob', 'png', 'png']
	])('%s (given %s) → %s', (url, given, ext) => {
		expect(extensionFor(url, given)).toBe(ext);
	});
	it('keeps only letters, digits, "-" and "_" in file names and never the query of a URL', () => {
		expect(fileNameFor('u1:result-a.b/../c', 'json')).toBe('u1_result-a_b____c.json');
		expect(withoutQuery('https://acct.blob.core.windows.net/c/v.mp4?sv=1&sig=SECRET')).toBe(
			'https://acct.blob.core.windows.net/c/v.mp4'
		);
	});
});

describe('FileDownloadCache', () => {
	it('sends the bearer token only to the API origin, and keeps no signature anywhere', async () => {
		const { mod } = await load();
		const logged: string[] = [];
		for (const level of ['info', 'warn', 'error'] as const) {
			vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
		}
		await suite.fake.script('/api/analyses/a1/file', { status: 200, body: 'from the api' });
		await suite.fake.script('/c/signed.json', { status: 200, body: '{"signed":true}' }, { server: 'blob' });
		await suite.fake.script('/c/plain.json', { status: 200, body: '{"plain":true}' }, { server: 'blob' });
		const cache = new mod.FileDownloadCache('test-files', 1 << 20);

		expect(await cache.getCachedFile('api', `${API}/api/analyses/a1/file`)).toMatch(/^asset:|^http/);
		expect(await cache.getCachedFile('signed', `${BLOB}/c/signed.json?sv=1&sig=SECRET`)).not.toBeNull();
		expect(await cache.getCachedFile('plain', `${BLOB}/c/plain.json`)).not.toBeNull();

		const [api] = await suite.fake.requests('/api/analyses/a1/file');
		expect(api!.headers.authorization).toBe(authorizationFor(tokenOf('u1')));
		for (const path of ['/c/signed.json', '/c/plain.json']) {
			const [blob] = await suite.fake.requests(path, { server: 'blob' });
			expect(blob!.headers).not.toHaveProperty('authorization');
		}
		expect(await cache.readCachedFileAsJson('signed')).toEqual({ signed: true });
		const index = readFileSync(join(folder('test-files'), '_cache_index.json'), 'utf8');
		expect(index).toContain('\n  "u1:signed"');
		expect(index).not.toContain('SECRET');
		expect(logged.join('\n')).not.toContain('SECRET');
	});

	it('streams the body into the file piece by piece, never whole through the page', async () => {
		const { mod } = await load();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		// Well above one read of the body, yet quick to send.
		const size = 600 * 1024 + 17;
		await suite.fake.script('/c/big.mp4', { status: 200, body: 'v'.repeat(size) }, { server: 'blob' });
		const cache = new mod.FileDownloadCache('video-cache', 1 << 20);
		const progress: number[] = [];
		await cache.getCachedFile('big', `${BLOB}/c/big.mp4?sig=s`, { onProgress: (p) => progress.push(p.loaded) });
		const entry = cache.getCacheEntry('big')!;
		expect(entry).toMatchObject({ size, fileType: 'mp4', sasUrl: `${BLOB}/c/big.mp4` });
		expect(readFileSync(entry.localPath).length).toBe(size);
		const calls = suite.host.double.calls.map((c) => c.cmd);
		expect(calls.filter((c) => c === 'plugin:fs|write').length).toBeGreaterThan(1);
		expect(calls).not.toContain('plugin:fs|write_file');
		expect(progress.at(-1)).toBe(size);
		expect(readdirSync(folder('video-cache')).sort()).toEqual(['_cache_index.json', 'u1_big.mp4']);
	});

	it('writes nothing for a refused download or one larger than its partition', async () => {
		const { mod } = await load();
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(console, 'info').mockImplementation(() => {});
		await suite.fake.script('/c/missing.json', { status: 404, body: { error: 'nope' } }, { server: 'blob' });
		await suite.fake.script('/c/huge.bin', { status: 200, body: 'h'.repeat(5000) }, { server: 'blob' });
		const cache = new mod.FileDownloadCache('small', 4000);
		expect(await cache.getCachedFile('missing', `${BLOB}/c/missing.json`)).toBeNull();
		expect(await cache.getCachedFile('huge', `${BLOB}/c/huge.bin`)).toBeNull();
		expect(readdirSync(folder('small')).filter((f) => f !== '_cache_index.json')).toEqual([]);
		expect(await cache.getCacheStats()).toEqual({ totalSize: 0, totalFiles: 0 });
	});

	it('downloads again after the time to live, and when the file went missing', async () => {
		const { mod } = await load();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		vi.useFakeTimers({ toFake: ['Date'], now: 5_000_000 });
		try {
			await suite.fake.script(
				'/c/r.json',
				{ status: 200, body: '{"v":1}' },
				{ status: 200, body: '{"v":2}' },
				{ server: 'blob' }
			);
			const cache = new mod.FileDownloadCache('results', 1 << 20);
			const url = `${BLOB}/c/r.json?sig=x`;
			const first = await cache.getCachedFile('r', url, { ttl: 1000 });
			vi.setSystemTime(5_000_999);
			expect(await cache.getCachedFile('r', url, { ttl: 1000 })).toBe(first);
			expect(await suite.fake.requests('/c/r.json', { server: 'blob' })).toHaveLength(1);
			// A file is live while its expiry lies ahead; at the expiry it is gone.
			vi.setSystemTime(5_001_000);
			expect(await cache.getExistingCachedFile('r')).toBeNull();
			await cache.getCachedFile('r', url, { ttl: 1000 });
			expect(await cache.readCachedFileAsJson('r')).toEqual({ v: 2 });
			rmSync(cache.getCacheEntry('r')!.localPath);
			expect(await cache.getExistingCachedFile('r')).toBeNull();
			await cache.getCachedFile('r', url);
			expect(await suite.fake.requests('/c/r.json', { server: 'blob' })).toHaveLength(3);
		} finally {
			vi.useRealTimers();
		}
	});

	it('trims the oldest files until at most 80 % of the budget remain', async () => {
		const { mod } = await load();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		await suite.fake.script('/c/*', { status: 200, body: 'x'.repeat(300) }, { server: 'blob' });
		const cache = new mod.FileDownloadCache('trim', 1000);
		// Each file a second older than the next, on a clock stepped by hand.
		vi.useFakeTimers({ toFake: ['Date'], now: 5_000_000 });
		onTestFinished(() => void vi.useRealTimers());
		for (const key of ['a', 'b', 'c', 'd']) {
			await cache.getCachedFile(key, `${BLOB}/c/${key}.bin`);
			vi.setSystemTime(Date.now() + 1000);
		}
		// 1200 bytes against 1000: a and b go, 600 remain (at most 800).
		expect(readdirSync(folder('trim')).sort()).toEqual(['_cache_index.json', 'u1_c.bin', 'u1_d.bin']);
		expect((await cache.getCacheStats()).totalSize).toBe(600);
	});

	it('never gives one account the file of another without a request', async () => {
		const { mod } = await load();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		await suite.fake.script(
			'/c/result.json',
			{ status: 200, body: '{"owner":"u1"}' },
			{ status: 200, body: '{"owner":"u2"}' },
			{ server: 'blob' }
		);
		const cache = new mod.FileDownloadCache('analysis-results', 1 << 20);
		await cache.getCachedFile('result-a1', `${BLOB}/c/result.json?sig=1`);
		await signInAs('u2');
		expect(await cache.getExistingCachedFile('result-a1')).toBeNull();
		expect(await cache.readCachedFileAsJson('result-a1')).toBeNull();
		await cache.getCachedFile('result-a1', `${BLOB}/c/result.json?sig=2`);
		expect(await cache.readCachedFileAsJson('result-a1')).toEqual({ owner: 'u2' });
		expect(await suite.fake.requests('/c/result.json', { server: 'blob' })).toHaveLength(2);
		await cache.clearAll();
		expect(existsSync(join(folder('analysis-results'), 'u1_result-a1.json'))).toBe(false);
	});
});
