// Photos and chat images over the real host's files and the fake back end.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import { reloadPageModules } from '$lib/host/real-host';

const suite = useRealHostWithBackend();
const BLOB = 'http://127.0.0.1:10000';

async function load() {
	await reloadPageModules(suite.host);
	await signInAs('u1');
	localStorage.clear();
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	return import('./image-store');
}

describe('photos', () => {
	it('marks a photo missing on a 404 and asks again only after six hours; an upload drops the mark', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 });
		try {
			const images = await load();
			await suite.fake.script('/api/horses/h1/image', { status: 404, body: {} }, { method: 'GET' });
			await suite.fake.script('/api/horses/h1/image', { status: 200, body: {} }, { method: 'POST' });
			expect(await images.downloadHorseImage('h1')).toBe('');
			expect(await images.downloadHorseImage('h1')).toBe('');
			expect(await suite.fake.requests('/api/horses/h1/image')).toHaveLength(1);
			expect(JSON.parse(localStorage.getItem('velmora-missing-images')!)).toEqual({ 'horse-h1': 1_000_000 + 21600000 });
			vi.setSystemTime(1_000_000 + 21600001);
			expect(await images.downloadHorseImage('h1')).toBe('');
			expect(await suite.fake.requests('/api/horses/h1/image')).toHaveLength(2);
			await images.uploadHorseImage('h1', new Blob(['jpeg']));
			expect(JSON.parse(localStorage.getItem('velmora-missing-images')!)).toEqual({});
		} finally {
			vi.useRealTimers();
		}
	});

	it('a 404 asked for before or during an upload neither marks the new photo missing nor answers a later download', async () => {
		const images = await load();
		await suite.fake.script(
			'/api/horses/h2/image',
			{ status: 404, body: {}, delayMs: 800 },
			{ status: 200, body: { downloadUrl: `${BLOB}/p/h2.jpg?sig=1` } },
			{ method: 'GET' }
		);
		await suite.fake.script('/api/horses/h2/image', { status: 200, body: {} }, { method: 'POST' });
		await suite.fake.script('/p/h2.jpg', { status: 200, body: 'jpeg' }, { server: 'blob' });
		const before = images.downloadHorseImage('h2');
		await vi.waitFor(async () => expect(await suite.fake.requests('/api/horses/h2/image')).toHaveLength(1), {
			interval: 20
		});
		await images.uploadHorseImage('h2', new Blob(['jpeg']));
		const after = images.downloadHorseImage('h2');
		expect(await before).toBe('');
		expect(await after).not.toBe('');
		expect(JSON.parse(localStorage.getItem('velmora-missing-images') ?? '{}')).toEqual({});
		expect(await images.downloadHorseImage('h2')).toBe(await after);

		// Asked for while the upload goes out: the old answer, and the photo once it is in.
		await suite.fake.script(
			'/api/horses/h3/image',
			{ status: 404, body: {} },
			{ status: 200, body: { downloadUrl: `${BLOB}/p/h2.jpg?sig=1` } },
			{ method: 'GET' }
		);
		await suite.fake.script('/api/horses/h3/image', { status: 200, body: {}, delayMs: 800 }, { method: 'POST' });
		const upload = images.uploadHorseImage('h3', new Blob(['jpeg']));
		expect(await images.downloadHorseImage('h3')).toBe('');
		await upload;
		expect(await images.downloadHorseImage('h3')).not.toBe('');
		expect(JSON.parse(localStorage.getItem('velmora-missing-images') ?? '{}')).toEqual({});
		await images.cleanupImageCaches();
	});

	it('marks horses without a photo from the list, and falls back to the remote address when the file cannot be fetched', async () => {
		const images = await load();
		images.noteHorseImagePaths([{ horseId: 'plain' }, { horseId: 'pictured', imagePath: 'p.jpg' }]);
		expect(await images.downloadHorseImage('plain')).toBe('');
		await suite.fake.script('/api/horses/pictured/image', {
			status: 200,
			body: { downloadUrl: `${BLOB}/p/x.jpg?sig=1` }
		});
		await suite.fake.script('/p/x.jpg', { status: 403, body: 'expired' }, { server: 'blob' });
		expect(await images.downloadHorseImage('pictured')).toBe(`${BLOB}/p/x.jpg?sig=1`);
		expect(await suite.fake.requests('/api/horses/plain/image')).toEqual([]);
	});

	it('runs at most four downloads at once and shares one per photo', async () => {
		const images = await load();
		await suite.fake.script('/api/horses/*', {
			status: 200,
			body: { downloadUrl: `${BLOB}/p/slow.jpg?sig=1` },
			delayMs: 1500
		});
		await suite.fake.script('/p/slow.jpg', { status: 200, body: 'jpeg' }, { server: 'blob' });
		const ids = ['a', 'b', 'c', 'd', 'e'];
		const all = Promise.all([...ids.map((id) => images.downloadHorseImage(id)), images.downloadHorseImage('a')]);
		const asked = async () => (await suite.fake.requests()).filter((r) => r.path.startsWith('/api/horses/')).length;
		// Four go out at once; the fifth waits for one of them (each takes 1.5 s).
		await vi.waitFor(async () => expect(await asked()).toBeGreaterThanOrEqual(4), { timeout: 1400, interval: 50 });
		expect(await asked()).toBe(4);
		const urls = await all;
		expect(urls[0]).toBe(urls[5]);
		expect((await suite.fake.requests()).filter((r) => r.path.startsWith('/api/horses/'))).toHaveLength(5);
		expect(readdirSync(join(suite.host.dataDir, 'horse-images')).sort()).toEqual(ids.map((id) => `horse-${id}.jpg`));
		await images.cleanupImageCaches();
	});
});

describe('photo downloads after a server error', () => {
	const serverError = { status: 500, body: { error: 'busy' } };
	it.each([
		['a horse photo', 'downloadHorseImage', '/api/horses/h1/image', 'ok', null],
		['a horse photo', 'downloadHorseImage', '/api/horses/h1/image', 'error', 'Failed to download horse image: 500'],
		[
			'a profile picture',
			'downloadUserProfileImage',
			'/api/users/u1/profile-image',
			'error',
			'Failed to download profile image: 500'
		]
	] as const)(
		'%s: a 500 is asked again a second later (%s; second answer: %s)',
		async (_what, download, path, second, failure) => {
			const images = await load();
			await suite.fake.script(
				path,
				serverError,
				second === 'ok' ? { status: 200, body: { downloadUrl: `${BLOB}/p/h1.jpg?sig=1` } } : serverError
			);
			await suite.fake.script('/p/h1.jpg', { status: 200, body: 'jpeg' }, { server: 'blob' });
			const result = images[download](download === 'downloadHorseImage' ? 'h1' : 'u1');
			if (failure) await expect(result).rejects.toThrow(failure);
			else expect(await result).toMatch(/horse-h1\.jpg\?v=\d+$/);
			const asked = await suite.fake.requests(path);
			expect(asked).toHaveLength(2);
			expect(asked[1]!.at - asked[0]!.at).toBeGreaterThanOrEqual(950);
			if (!failure) expect(readdirSync(join(suite.host.dataDir, 'horse-images'))).toEqual(['horse-h1.jpg']);
		}
	);
});

describe('chat images', () => {
	it('stores the decodable images of a message under safe names and skips the others', async () => {
		await load();
		const chat = await import('./chat-images');
		const urls = await chat.storeChatImages('msg/1', [
			`data:image/jpeg;base64,${btoa('one')}`,
			'data:image/jpeg,not-base64',
			`data:image/png;base64,${btoa('three')}`
		]);
		expect(urls).toHaveLength(2);
		expect(readdirSync(join(suite.host.dataDir, 'ai-chat-images')).sort()).toEqual([
			'_index.json',
			'msg_1_0.jpg',
			'msg_1_2.jpg'
		]);
		expect(await chat.getChatImages('msg/1')).toEqual(urls);
		expect(await chat.getChatImageCacheStats()).toEqual({ totalSize: 8, totalFiles: 2 });
		await chat.clearChatImageCache();
		expect(await chat.getChatImages('msg/1')).toEqual([]);
	});
});
