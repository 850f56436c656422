// The upload queue over the real host (velmora-invoke): rows in the offline
// database, copies in the app data folder, recovery after a stop, owner
// separation, orphan pruning, passes and the host's own failure texts.
import { existsSync, mkdirSync, readdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, reloadPageModules, startRealHost, type RealHost } from '$lib/host/real-host';
import type { QueuedVideoUpload } from './queue-items';

type Module = typeof import('./video-queue');

let host: RealHost;
let mod: Module;

async function freshModules(): Promise<void> {
	await reloadPageModules(host);
	await signInAs('u1');
	mod = await import('./video-queue');
}

function videosDir(): string {
	return join(host.dataDir, 'offline-data', 'videos');
}

/** A source video of `size` bytes outside the queue folder (an edited clip in the cache). */
function sourceVideo(name: string, size = 2048): string {
	const dir = join(host.root, 'cache', 'com.ostrand.velmora', 'edited');
	mkdirSync(dir, { recursive: true });
	const path = join(dir, name);
	writeFileSync(path, Buffer.alloc(size, 7));
	return path;
}

function rows(): Promise<{ id: string; data: string }[]> {
	return host.call('plugin:sql|select', {
		db: 'sqlite:offline.db',
		query: "SELECT id, data FROM offline_items WHERE collection = 'video_uploads' ORDER BY id",
		values: []
	});
}

async function storedItems(): Promise<Record<string, QueuedVideoUpload>> {
	return Object.fromEntries((await rows()).map((r) => [r.id, JSON.parse(r.data)]));
}

/** Rows written as an earlier run (or another account) left them, with copies where asked. */
async function seedRows(items: Record<string, unknown>[], withCopies: string[] = []): Promise<void> {
	const offline = await import('$lib/offline/offline-db');
	mkdirSync(videosDir(), { recursive: true });
	for (const item of items) {
		await offline.offlineDb.upsert('video_uploads', String(item.id), item);
		if (withCopies.includes(String(item.id))) writeFileSync(String(item.localVideoPath), 'video');
	}
}

function row(id: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
	return {
		id,
		ownerUserId: 'u1',
		horseId: 'h1',
		direction: 'unknown',
		gait: 'walk',
		localVideoPath: join(videosDir(), `${id}.mp4`),
		fileName: `${id}.mp4`,
		fileSize: 5,
		createdAt: 1000,
		status: 'queued',
		retries: 0,
		...fields
	};
}

const NOW = 5_000_000;

describe.skipIf(!realHostAvailable())('videoQueue', () => {
	beforeEach(async () => {
		host = await startRealHost();
		await freshModules();
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(console, 'info').mockImplementation(() => {});
	});
	afterEach(async () => {
		vi.useRealTimers();
		await host.close();
	});

	it('repairs what an interrupted run left at activation, and writes the repairs back', async () => {
		await seedRows(
			[
				row('vq_up', { status: 'uploading', createdAt: 1 }),
				row('vq_gone', { status: 'queued', createdAt: 2 }),
				row('vq_done', { status: 'uploaded', createdAt: 3 }),
				row('vq_old', { status: 'failed', createdAt: 4 }),
				row('vq_wait', { status: 'retry_wait', createdAt: 5 }),
				row('vq_odd', { status: 'paused', createdAt: 6 }),
				row('vq_empty', { fileSize: 0, createdAt: 7 }),
				row('vq_due', { status: 'retry_wait', nextAttemptAt: 42, createdAt: 8, extra: 'dropped' })
			],
			['vq_up', 'vq_done', 'vq_old', 'vq_wait', 'vq_odd', 'vq_empty', 'vq_due']
		);
		vi.useFakeTimers({ toFake: ['Date'], now: NOW });
		await mod.videoQueue.activateForUser(' u1 ', { claimUnownedLegacyItems: false });
		const byId = Object.fromEntries(mod.videoQueue.getQueue().map((i) => [i.id, i]));
		const pick = (i: QueuedVideoUpload) => [i.status, i.nextAttemptAt, i.failureKind, i.lastError];
		expect(Object.keys(byId)).toEqual(['vq_up', 'vq_gone', 'vq_old', 'vq_wait', 'vq_odd', 'vq_empty', 'vq_due']);
		expect(pick(byId.vq_up!)).toEqual([
			'queued',
			NOW,
			'transient',
			'Upload interrupted when the app stopped; recovered for retry.'
		]);
		expect(pick(byId.vq_gone!)).toEqual([
			'failed_permanent',
			undefined,
			'missing_file',
			'The local video file is missing. Remove this upload and record again.'
		]);
		expect(pick(byId.vq_old!)).toEqual(['retry_wait', NOW, 'transient', undefined]);
		expect(pick(byId.vq_wait!)).toEqual(['retry_wait', NOW, undefined, undefined]);
		expect(pick(byId.vq_odd!)).toEqual([
			'failed_permanent',
			undefined,
			'permanent',
			'The saved upload metadata is invalid. Remove this upload and record again.'
		]);
		expect(pick(byId.vq_empty!)).toEqual([
			'failed_permanent',
			undefined,
			'permanent',
			'The saved upload metadata is incomplete. Remove this upload and record again.'
		]);
		expect(byId.vq_due).not.toHaveProperty('extra');
		expect(byId.vq_due!.nextAttemptAt).toBe(42);

		const stored = await storedItems();
		expect(Object.keys(stored).sort()).toEqual(Object.keys(byId).sort());
		expect(stored.vq_up!.status).toBe('queued');
		expect(stored.vq_gone!.failureKind).toBe('missing_file');
		// The uploaded item's row is gone; its copy is an orphan and pruned.
		expect(existsSync(join(videosDir(), 'vq_done.mp4'))).toBe(false);
	});

	it('keeps one account on the device: another account’s rows and copies go, unowned ones only when claimed', async () => {
		await seedRows(
			[row('vq_mine'), row('vq_theirs', { ownerUserId: 'u2' }), row('vq_nobody', { ownerUserId: undefined })],
			['vq_mine', 'vq_theirs', 'vq_nobody']
		);
		// A row that names a file outside the queue folder never gets that file deleted.
		const outside = sourceVideo('keep-me.mp4');
		await seedRows([row('vq_elsewhere', { ownerUserId: 'u2', localVideoPath: outside })]);

		await mod.videoQueue.activateForUser('u1', { claimUnownedLegacyItems: true });
		expect(mod.videoQueue.getQueue().map((i) => [i.id, i.ownerUserId])).toEqual([
			['vq_mine', 'u1'],
			['vq_nobody', 'u1']
		]);
		expect(readdirSync(videosDir()).sort()).toEqual(['vq_mine.mp4', 'vq_nobody.mp4']);
		expect(existsSync(outside)).toBe(true);

		// A sign-out keeps rows and copies; the next user's activation removes them.
		mod.videoQueue.suspend();
		expect(mod.videoQueue.getQueue()).toEqual([]);
		expect(Object.keys(await storedItems()).sort()).toEqual(['vq_mine', 'vq_nobody']);
		await seedRows([row('vq_unowned', { ownerUserId: undefined })], ['vq_unowned']);
		await mod.videoQueue.activateForUser('u2', { claimUnownedLegacyItems: false });
		expect(mod.videoQueue.getQueue()).toEqual([]);
		expect(await storedItems()).toEqual({});
		expect(readdirSync(videosDir())).toEqual([]);
	});

	it('prunes copies no item names, by their prefix in any case, and leaves other files', async () => {
		await seedRows([row('upload_kept')], ['upload_kept']);
		for (const name of ['vq_1_orphan.mp4', 'UPLOAD_2_x.MOV', 'Vq_3.webm', 'notes.txt', 'clip.mp4']) {
			writeFileSync(join(videosDir(), name), 'x');
		}
		mkdirSync(join(videosDir(), 'vq_folder'));
		await mod.videoQueue.activateForUser('u1', {});
		expect(readdirSync(videosDir()).sort()).toEqual(['clip.mp4', 'notes.txt', 'upload_kept.mp4', 'vq_folder']);
	});

	it('migrates the legacy queue file when claiming, and discards it otherwise', async () => {
		const dir = join(host.dataDir, 'offline-data');
		mkdirSync(videosDir(), { recursive: true });
		writeFileSync(join(videosDir(), 'vq_legacy.mp4'), 'video');
		const legacy = join(dir, 'video-queue.json');
		writeFileSync(legacy, JSON.stringify([row('vq_legacy', { ownerUserId: undefined, status: 'uploading' }), null]));
		await mod.videoQueue.activateForUser('u1', { claimUnownedLegacyItems: true });
		expect(mod.videoQueue.getQueue().map((i) => [i.id, i.status, i.ownerUserId])).toEqual([
			['vq_legacy', 'queued', 'u1']
		]);
		expect(existsSync(legacy)).toBe(false);
		expect(console.info).toHaveBeenCalledWith('Migrated 1 video upload(s) from JSON to SQLite.');

		// Not an array: logged, and the file stays for the next activation.
		mod.videoQueue.suspend();
		writeFileSync(legacy, '{"items": []}');
		await mod.videoQueue.activateForUser('u2', { claimUnownedLegacyItems: true });
		expect(existsSync(legacy)).toBe(true);
		expect(console.warn).toHaveBeenCalledWith(
			'Failed to migrate the legacy video upload queue:',
			expect.objectContaining({ message: 'Legacy video queue is not an array' })
		);
		mod.videoQueue.suspend();
		await mod.videoQueue.activateForUser('u3', { claimUnownedLegacyItems: false });
		expect(existsSync(legacy)).toBe(false);
	});

	it('copies a video by path, names the copy after the item, and needs an active user', async () => {
		const source = sourceVideo('clip.webm', 3000);
		await expect(
			mod.videoQueue.enqueueVideoPath(source, { horseId: 'h1', direction: 'unknown', gait: 'walk' })
		).rejects.toThrow('The video upload queue is unavailable until the user session is restored.');
		await expect(mod.videoQueue.activateForUser('  ', {})).rejects.toThrow(
			'Cannot activate the video queue without a user ID.'
		);
		await mod.videoQueue.activateForUser('u1', {});
		const cases: [string | undefined, string | undefined, string][] = [
			[undefined, undefined, 'webm'],
			['clip.mp4', undefined, 'mp4'],
			['Clip.MOV', undefined, 'MOV'],
			['clip', undefined, 'mp4'],
			['clip.', undefined, 'mp4'],
			// A crafted name cannot lead the copy out of the queue folder.
			['x./../../escape', undefined, 'mp4'],
			[undefined, 'upload_1_abc', 'webm']
		];
		for (const [fileName, clientUploadId, ext] of cases) {
			const item = await mod.videoQueue.enqueueVideoPath(source, {
				horseId: 'h1',
				direction: 'unknown',
				gait: 'walk',
				fps: 30,
				fileName,
				clientUploadId
			});
			expect(item.fileName).toBe(`${item.id}.${ext}`);
			expect(item.localVideoPath).toBe(join(videosDir(), item.fileName));
			expect(item).toMatchObject({ ownerUserId: 'u1', fileSize: 3000, status: 'queued', retries: 0, fps: 30 });
			if (clientUploadId) expect(item.id).toBe(clientUploadId);
			else expect(item.id).toMatch(/^vq_\d+_[0-9a-z]{1,7}$/);
		}
		expect(readdirSync(videosDir())).toHaveLength(cases.length);
		expect(Object.keys(await storedItems())).toHaveLength(cases.length);

		// A failed copy leaves nothing behind.
		await expect(
			mod.videoQueue.enqueueVideoPath(join(host.root, 'missing.mp4'), { horseId: 'h1', direction: 'u', gait: 'walk' })
		).rejects.toBeDefined();
		expect(readdirSync(videosDir())).toHaveLength(cases.length);
	});

	it('runs a pass oldest first: a permanent failure goes on, a transient one ends the pass', async () => {
		await mod.videoQueue.activateForUser('u1', {});
		const items: QueuedVideoUpload[] = [];
		for (const name of ['a', 'b', 'c', 'd']) {
			items.push(
				await mod.videoQueue.enqueueVideoPath(sourceVideo(`${name}.mp4`), {
					horseId: 'h1',
					direction: 'u',
					gait: 'walk'
				})
			);
		}
		const sent: string[] = [];
		const seenStatus: string[] = [];
		const outcomes: Record<string, unknown> = {
			[items[0]!.id]: Object.assign(new Error('Horse not found'), { status: 404 }),
			[items[2]!.id]: Object.assign(new Error('Service unavailable'), { status: 503 })
		};
		const upload = async (item: QueuedVideoUpload) => {
			sent.push(item.id);
			seenStatus.push((await storedItems())[item.id]!.status);
			if (outcomes[item.id]) throw outcomes[item.id];
			return { analysisId: `a-${item.id}` };
		};
		const result = await mod.videoQueue.processQueue(upload);
		expect(sent).toEqual(items.slice(0, 3).map((i) => i.id));
		// Stored "uploading" before the host was asked: a stop now is recovered.
		expect(seenStatus).toEqual(['uploading', 'uploading', 'uploading']);
		expect(result).toMatchObject({
			uploaded: 1,
			retryScheduled: 1,
			permanentlyFailed: 1,
			errors: ['Horse not found', 'Service unavailable']
		});
		const after = Object.fromEntries(mod.videoQueue.getQueue().map((i) => [i.id, i]));
		expect(after[items[0]!.id]).toMatchObject({ status: 'failed_permanent', retries: 1, failureKind: 'permanent' });
		expect(after[items[1]!.id]).toBeUndefined();
		expect(existsSync(items[1]!.localVideoPath)).toBe(false);
		expect(after[items[2]!.id]).toMatchObject({ status: 'retry_wait', retries: 1, failureKind: 'transient' });
		expect(after[items[3]!.id]).toMatchObject({ status: 'queued' });
		expect(result.nextRetryAt).toBe(after[items[2]!.id]!.nextAttemptAt);

		// The item waiting for its retry is skipped by a normal pass and taken by a forced one;
		// the permanent failure never.
		sent.length = 0;
		await mod.videoQueue.processQueue(upload);
		expect(sent).toEqual([items[3]!.id]);
		sent.length = 0;
		delete outcomes[items[2]!.id];
		await mod.videoQueue.processQueue(upload, { force: true });
		expect(sent).toEqual([items[2]!.id]);
		expect(mod.videoQueue.getQueue().map((i) => i.id)).toEqual([items[0]!.id]);
		await mod.videoQueue.removePermanentFailures();
		expect(await storedItems()).toEqual({});
		expect(readdirSync(videosDir())).toEqual([]);
	});

	it('runs one pass at a time; removing a video being sent stops its upload first', async () => {
		await mod.videoQueue.activateForUser('u1', {});
		const item = await mod.videoQueue.enqueueVideoPath(sourceVideo('a.mp4'), {
			horseId: 'h1',
			direction: 'u',
			gait: 'walk'
		});
		let fail: (error: Error) => void = () => {};
		const upload = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
		// The host stops the upload under way: its call fails with the host's final text.
		const stops: unknown[] = [];
		host.double.mockCommand('cancel_analysis_upload', (args) => {
			stops.push(args);
			fail(new Error('The upload session was cancelled on this device: the video is being deleted.'));
			return { cancelled: true };
		});
		const pass = mod.videoQueue.processQueue(upload);
		await vi.waitFor(() => expect(upload).toHaveBeenCalledTimes(1));
		expect(await mod.videoQueue.processQueue(upload)).toMatchObject({ uploaded: 0, errors: [] });
		// Sending the same item now joins the upload under way instead of a second one.
		// Its failure is taken at once, so that it never stands unhandled while the removal runs.
		const joined = mod.videoQueue.uploadItemNow(item.id, upload).then(
			() => null,
			(error: unknown) => error
		);
		await mod.videoQueue.removeItem(item.id);
		expect(stops).toEqual([{ clientUploadId: item.id }]);
		// The stopped upload is no failure of the pass; the item, its row and its copy are gone.
		expect(await pass).toMatchObject({ uploaded: 0, permanentlyFailed: 0, retryScheduled: 0, errors: [] });
		expect(String(await joined)).toMatch(/cancelled/);
		expect(upload).toHaveBeenCalledTimes(1);
		expect(mod.videoQueue.getQueue()).toEqual([]);
		expect(await storedItems()).toEqual({});
		expect(existsSync(item.localVideoPath)).toBe(false);
	});

	it.each([
		['an empty answer', {}],
		['an HTML page the host wrapped', { message: '<html><body>OK</body></html>' }],
		['a mistyped id', { analysisId: 42 }],
		['a blank id', { analysisId: ' ' }],
		['a list', [{ analysisId: 'a1' }]],
		['nothing', null]
	])(
		'keeps the item and its copy on a completion that is %s, and sends it once when the back end heals',
		async (_name, answer) => {
			await mod.videoQueue.activateForUser('u1', {});
			const item = await mod.videoQueue.enqueueVideoPath(sourceVideo('a.mp4'), {
				horseId: 'h1',
				direction: 'u',
				gait: 'walk'
			});
			const result = await mod.videoQueue.processQueue(async () => answer);
			expect(result).toMatchObject({ uploaded: 0, retryScheduled: 1, errors: [mod.INCOMPLETE_COMPLETION_MESSAGE] });
			expect((await storedItems())[item.id]).toMatchObject({ status: 'retry_wait', failureKind: 'transient' });
			expect(existsSync(item.localVideoPath)).toBe(true);
			await expect(mod.videoQueue.uploadItemNow(item.id, async () => answer)).rejects.toThrow(
				mod.INCOMPLETE_COMPLETION_MESSAGE
			);
			expect(existsSync(item.localVideoPath)).toBe(true);

			const healed = vi.fn(async () => ({ analysisId: 'a1', status: 'in_queue' }));
			expect(await mod.videoQueue.processQueue(healed, { force: true })).toMatchObject({ uploaded: 1 });
			await mod.videoQueue.processQueue(healed, { force: true });
			expect(healed).toHaveBeenCalledTimes(1);
			expect(await storedItems()).toEqual({});
			expect(existsSync(item.localVideoPath)).toBe(false);
		}
	);

	it('sends a video interrupted by a stop once after the restart, under the same upload id', async () => {
		await mod.videoQueue.activateForUser('u1', {});
		const item = await mod.videoQueue.enqueueVideoPath(sourceVideo('a.mp4'), {
			horseId: 'h1',
			direction: 'u',
			gait: 'walk',
			clientUploadId: 'upload_1_abc',
			initialStatus: 'uploading'
		});
		expect(item).toMatchObject({ status: 'uploading', lastAttemptAt: expect.any(Number) });
		// The app stops with the upload under way: a new host over the same folders.
		const root = host.root;
		await host.close(true);
		host = await startRealHost({ root });
		await freshModules();
		await mod.videoQueue.activateForUser('u1', { claimUnownedLegacyItems: true });
		expect(mod.videoQueue.getQueue()).toMatchObject([{ id: 'upload_1_abc', status: 'queued' }]);
		const upload = vi.fn(async () => ({ analysisId: 'a1', status: 'in_queue' }));
		await mod.videoQueue.processQueue(upload);
		await mod.videoQueue.processQueue(upload, { force: true });
		expect(upload).toHaveBeenCalledTimes(1);
		expect(upload).toHaveBeenCalledWith(
			expect.objectContaining({ id: 'upload_1_abc', localVideoPath: item.localVideoPath })
		);
		expect(await storedItems()).toEqual({});
		expect(readdirSync(videosDir())).toEqual([]);
	});

	it('gives up on a copy the host cannot find, from the host’s own text', async () => {
		const { API_BASE } = await import('$lib/config');
		await host.call('store_auth_tokens', {
			request: { token: 'T', refreshToken: 'R', userId: 'u1', apiBaseUrl: API_BASE }
		});
		const { hostUploadAnalysisVideo } = await import('$lib/api/host-request');
		await mod.videoQueue.activateForUser('u1', {});
		const item = await mod.videoQueue.enqueueVideoPath(sourceVideo('a.mp4'), {
			horseId: 'h1',
			direction: 'u',
			gait: 'walk'
		});
		unlinkSync(item.localVideoPath);
		const result = await mod.videoQueue.processQueue(hostUploadAnalysisVideo);
		expect(result).toMatchObject({ permanentlyFailed: 1, retryScheduled: 0 });
		const [failed] = mod.videoQueue.getQueue();
		expect(failed).toMatchObject({ status: 'failed_permanent', failureKind: 'permanent' });
		expect(failed!.nextAttemptAt).toBeUndefined();
	});

	it('writes a web-view file in slices and leaves nothing after a short write', async () => {
		await mod.videoQueue.activateForUser('u1', {});
		const size = 4_194_304 + 10;
		const file = new File([new Uint8Array(size).fill(3)], 'clip.MOV');
		const item = await mod.videoQueue.enqueueVideo(file, { horseId: 'h1', direction: 'u', gait: 'walk' });
		expect(item).toMatchObject({ fileName: `${item.id}.MOV`, fileSize: size, status: 'queued' });
		expect(host.double.calls.filter((c) => c.cmd === 'plugin:fs|write')).toHaveLength(2);
		expect(readdirSync(videosDir())).toEqual([item.fileName]);

		host.double.mockCommand('plugin:fs|write', () => 7);
		await expect(
			mod.videoQueue.enqueueVideo(new File(['0123456789'], 'b.mp4'), { horseId: 'h1', direction: 'u', gait: 'walk' })
		).rejects.toThrow('Incomplete local video write: 7/10 bytes');
		expect(readdirSync(videosDir())).toEqual([item.fileName]);
	});
});
