// Kept videos and the wizard's processed clips over the real host
// (velmora-invoke): copies in the app data folder, rows in the offline
// database, one account's videos out of another's reach, and the prunes that
// free the disk of files no row names.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, reloadPageModules, startRealHost, type RealHost } from '$lib/host/real-host';
import type { KeptVideoMeta } from './kept-videos';

type Kept = typeof import('./kept-videos');
type Clips = typeof import('./processed-clips');

let host: RealHost;
let kept: Kept;
let clips: Clips;

const META: KeptVideoMeta = {
	horseId: 'h1',
	horseName: 'Bella',
	fps: 30,
	width: 1920,
	height: 1080,
	duration: 21.5,
	warnings: [{ code: 'lowLight', severity: 'warning', params: { level: 2 }, extra: 'dropped' } as never]
};

function keptDir(): string {
	return join(host.dataDir, 'kept-videos');
}

function source(name: string, size = 1024): string {
	const dir = join(host.dataDir, 'editing');
	mkdirSync(dir, { recursive: true });
	const path = join(dir, name);
	writeFileSync(path, Buffer.alloc(size, 3));
	return path;
}

async function as(user: string | null): Promise<void> {
	await signInAs(user);
}

describe.skipIf(!realHostAvailable())('keptVideos', () => {
	beforeEach(async () => {
		host = await startRealHost();
		await reloadPageModules(host);
		await as('u1');
		kept = await import('./kept-videos');
		clips = await import('./processed-clips');
		vi.spyOn(console, 'warn').mockImplementation(() => {});
	});
	afterEach(async () => {
		await host.close();
	});

	it('keeps a copy named after its id with the source extension in lower case, and leaves the source', async () => {
		const src = source('Clip.MOV', 4096);
		const video = await kept.keptVideos.keep(src, META);
		expect(video.id).toMatch(/^kv_\d+_[0-9a-z]{1,7}$/);
		expect(video.localVideoPath).toBe(join(keptDir(), `${video.id}.mov`));
		expect(video).toMatchObject({ ownerUserId: 'u1', fileSize: 4096, horseName: 'Bella' });
		expect(video.warnings).toEqual([{ code: 'lowLight', severity: 'warning', params: { level: 2 } }]);
		expect(existsSync(video.localVideoPath) && existsSync(src)).toBe(true);
		expect(await kept.keptVideos.get(video.id)).toEqual(video);
		const noExt = await kept.keptVideos.keep(source('recording'), META);
		expect(noExt.localVideoPath.endsWith('.mp4')).toBe(true);
	});

	it('refuses to keep without a signed-in user, and a failed copy records nothing', async () => {
		await as(null);
		await expect(kept.keptVideos.keep(source('a.mp4'), META)).rejects.toThrow(
			'Your session must be restored before keeping a video.'
		);
		await as('u1');
		await expect(kept.keptVideos.keep(join(host.dataDir, 'missing.mp4'), META)).rejects.toBeTruthy();
		expect(await kept.keptVideos.list()).toEqual([]);
		expect(existsSync(keptDir()) ? readdirSync(keptDir()) : []).toEqual([]);
	});

	it('lists newest first per account and tells its subscribers after every keep and remove', async () => {
		const seen: string[][] = [];
		const stop = kept.keptVideos.subscribe((list) => seen.push(list.map((v) => v.horseId)));
		const now = vi.spyOn(Date, 'now');
		now.mockReturnValue(1000);
		const first = await kept.keptVideos.keep(source('a.mp4'), META);
		now.mockReturnValue(2000);
		await kept.keptVideos.keep(source('b.mp4'), { ...META, horseId: 'h2' });
		now.mockRestore();
		expect((await kept.keptVideos.list()).map((v) => v.horseId)).toEqual(['h2', 'h1']);
		await kept.keptVideos.remove(first.id);
		stop();
		await kept.keptVideos.keep(source('c.mp4'), META);
		expect(seen).toEqual([[], ['h1'], ['h2', 'h1'], ['h2']]);
		await as('u2');
		expect(await kept.keptVideos.list()).toEqual([]);
	});

	it("one account can neither open nor delete another account's kept video", async () => {
		const video = await kept.keptVideos.keep(source('a.mp4'), META);
		await as('u2');
		expect(await kept.keptVideos.get(video.id)).toBeNull();
		expect(await kept.keptVideos.remove(video.id)).toBe(false);
		await as(null);
		expect(await kept.keptVideos.remove(video.id)).toBe(false);
		await as('u1');
		expect(existsSync(video.localVideoPath)).toBe(true);
		expect(await kept.keptVideos.get(video.id)).not.toBeNull();
		expect(await kept.keptVideos.remove(video.id)).toBe(true);
		expect(existsSync(video.localVideoPath)).toBe(false);
		expect(await kept.keptVideos.get(video.id)).toBeNull();
	});

	it('removing a row whose path points outside the kept folder deletes the row, never that file', async () => {
		const outside = source('users-own.mp4');
		const offline = await import('$lib/offline/offline-db');
		await offline.offlineDb.upsert('kept_videos', 'kv_1_x', {
			id: 'kv_1_x',
			ownerUserId: 'u1',
			localVideoPath: outside,
			createdAt: 1
		});
		expect(await kept.keptVideos.remove('kv_1_x')).toBe(true);
		expect(existsSync(outside)).toBe(true);
	});

	it('prunes kv_ files no row of any account names; other names, folders and named files stay', async () => {
		const offline = await import('$lib/offline/offline-db');
		mkdirSync(join(keptDir(), 'kv_folder'), { recursive: true });
		const files = [
			'kv_1_mine.mp4',
			'kv_2_theirs.mov',
			'KV_3_WIN.MP4',
			'kv_4_orphan.mp4',
			'KV_5_ORPHAN.mov',
			'notes.txt'
		];
		for (const name of files) writeFileSync(join(keptDir(), name), 'x');
		const rows: Record<string, string> = {
			kv_1_mine: join(keptDir(), 'kv_1_mine.mp4'),
			kv_2_theirs: join(keptDir(), 'kv_2_theirs.mov'),
			// Written on Windows: back-slashes and another case still name the file.
			kv_3_win: 'C:\\Users\\u\\AppData\\Roaming\\com.ostrand.velmora\\kept-videos\\kv_3_win.mp4'
		};
		for (const [id, path] of Object.entries(rows)) {
			await offline.offlineDb.upsert('kept_videos', id, {
				id,
				ownerUserId: id === 'kv_2_theirs' ? 'u2' : 'u1',
				localVideoPath: path,
				createdAt: 1
			});
		}
		await kept.keptVideos.pruneOrphanFiles();
		expect(readdirSync(keptDir()).sort()).toEqual([
			'KV_3_WIN.MP4',
			'kv_1_mine.mp4',
			'kv_2_theirs.mov',
			'kv_folder',
			'notes.txt'
		]);
	});

	it('at start, processed clips that no queue item names are deleted; a clip a wizard holds stays', async () => {
		const offline = await import('$lib/offline/offline-db');
		const dir = join(host.dataDir, 'temp_videos');
		mkdirSync(dir, { recursive: true });
		for (const name of ['processed_video_1.webm', 'processed_video_2.webm', 'other.bin'])
			writeFileSync(join(dir, name), 'x');
		await offline.offlineDb.upsert('video_uploads', 'vq_1_a', {
			id: 'vq_1_a',
			ownerUserId: 'u9',
			localVideoPath: join(dir, 'processed_video_2.webm'),
			createdAt: 1
		});
		const held = await clips.adoptProcessedClip(source('trim_9.mp4'), 3);
		expect(held).toBe(join(dir, 'processed_video_3.webm'));
		await clips.pruneProcessedClips();
		expect(readdirSync(dir).sort()).toEqual(['other.bin', 'processed_video_2.webm', 'processed_video_3.webm']);
		await clips.discardProcessedClip(held);
		await clips.discardProcessedClip(source('not-a-clip.mp4'));
		await clips.discardProcessedClip(join(dir, '..', 'editing', 'not-a-clip.mp4'));
		expect(existsSync(held)).toBe(false);
		expect(existsSync(join(host.dataDir, 'editing', 'not-a-clip.mp4'))).toBe(true);
	});
});
