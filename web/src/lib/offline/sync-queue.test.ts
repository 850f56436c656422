// The change queue over the real host's files; the sender is the test's own.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { freshPageModules, realHostEachTest } from '../../../tests/real-host-suite';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, startRealHost, type RealHost } from '$lib/host/real-host';
import { mockCommand } from '$lib/host/testing';
import { isPermanentClientError, syncErrorStatus } from './sync-queue';

type Module = typeof import('./sync-queue');

let host: RealHost;
let mod: Module;

async function freshModules(): Promise<void> {
	({ mod } = await freshPageModules(host, () => import('./sync-queue')));
	await signInAs('u1');
}

const queueFile = () => join(host.dataDir, 'offline-data', 'sync-queue.json');
const stored = () => JSON.parse(readFileSync(queueFile(), 'utf8')) as Record<string, unknown>[];

const horseUpdate = (id: string, name: string) => ({
	operation: 'update' as const,
	entityType: 'horse' as const,
	entityId: id,
	endpoint: `/horses/${id}`,
	method: 'PUT',
	body: { name }
});

function statusError(status: number, message = `API error ${status}: refused`) {
	return Object.assign(new Error(message), { status });
}

describe('status classification', () => {
	it.each([
		[statusError(404), 404, true],
		[statusError(409), 409, true],
		[statusError(400), 400, true],
		[statusError(401), 401, false],
		[statusError(408), 408, false],
		[statusError(425), 425, false],
		[statusError(429), 429, false],
		[statusError(503), 503, false],
		[new Error('API error 422: invalid'), 422, true],
		[new Error('request failed with STATUS 410'), 410, true],
		['Server error 500', 500, false],
		[new Error('error sending request: connection refused'), undefined, false]
	])('%s → %s, permanent %s', (error, status, permanent) => {
		expect(syncErrorStatus(error)).toBe(status);
		expect(isPermanentClientError(error)).toBe(permanent);
	});
});

describe.skipIf(!realHostAvailable())('syncQueue', () => {
	realHostEachTest(
		async (started) => {
			host = started;
			await freshModules();
		},
		() => host
	);

	it('keeps one update per record at the place of the first, and forgets a record created and deleted offline', async () => {
		const q = mod.syncQueue;
		const temp = mod.generateTempId();
		expect(temp).toMatch(/^temp_\d+_[0-9a-z]{1,7}$/);
		await q.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: temp,
			tempId: temp,
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'A' }
		});
		await q.enqueue(horseUpdate('h1', 'first'));
		await q.enqueue(horseUpdate(temp, 'B'));
		await q.enqueue(horseUpdate('h1', 'second'));
		let items = await q.getQueue();
		expect(items.map((i) => [i.operation, i.entityId, (i.body as { name: string }).name])).toEqual([
			['create', temp, 'A'],
			['update', 'h1', 'second'],
			['update', temp, 'B']
		]);
		expect(items[0]!.id).toMatch(/^sq_\d+_[0-9a-z]{1,7}$/);
		expect(items[1]).toMatchObject({ retries: 0, userId: 'u1' });

		const gone = await q.enqueue({
			operation: 'delete',
			entityType: 'horse',
			entityId: temp,
			endpoint: `/horses/${temp}`,
			method: 'DELETE'
		});
		expect(gone.entityId).toBe(temp);
		items = await q.getQueue();
		expect(items.map((i) => i.entityId)).toEqual(['h1']);
		// Written whole and compact after every change.
		expect(readFileSync(queueFile(), 'utf8')).not.toContain('\n');
		expect(stored()).toHaveLength(1);
	});

	it('replays in order with server ids in body and endpoint, and discards permanent refusals only', async () => {
		const q = mod.syncQueue;
		const temp = mod.generateTempId();
		await q.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: temp,
			tempId: temp,
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'A' }
		});
		await q.enqueue({
			operation: 'create',
			entityType: 'diary',
			entityId: 'temp_d',
			tempId: 'temp_d',
			endpoint: `/horses/${temp}/diaries`,
			method: 'POST',
			body: { horseId: temp, note: `about ${temp}` }
		});
		await q.enqueue(horseUpdate('gone', 'x'));
		await q.enqueue(horseUpdate('h2', 'y'));
		await q.enqueue(horseUpdate('h3', 'z'));
		const sent: [string, unknown][] = [];
		const send = vi.fn(async (item: import('./sync-queue').SyncQueueItem) => {
			sent.push([item.endpoint, item.body]);
			if (item.endpoint === '/horses') return { horseId: 'H9' };
			if (item.endpoint === '/horses/gone') throw statusError(404);
			if (item.endpoint === '/horses/h2') throw statusError(503, 'Server error 503');
			return {};
		});
		const results = await q.processQueue(send);
		expect(sent).toEqual([
			['/horses', { name: 'A', clientRequestId: temp }],
			['/horses/H9/diaries', { horseId: 'H9', note: 'about H9', clientRequestId: 'temp_d' }],
			['/horses/gone', { name: 'x' }],
			['/horses/h2', { name: 'y' }]
		]);
		expect(results.map((r) => [r.success, r.discarded ?? false, r.status])).toEqual([
			[true, false, undefined],
			[true, false, undefined],
			[false, true, 404],
			[false, false, 503]
		]);
		const left = await q.getQueue();
		expect(left.map((i) => i.entityId)).toEqual(['h2', 'h3']);
		expect(left[0]).toMatchObject({ retries: 1, lastError: 'Server error 503' });
		expect(stored()[0]).toMatchObject({ retries: 1, lastError: 'Server error 503' });
	});

	it('keeps the server id of an accepted create when the replay stops before the items that use it', async () => {
		const q = mod.syncQueue;
		const temp = 'temp_1_abc';
		await q.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: temp,
			tempId: temp,
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'A' }
		});
		await q.enqueue(horseUpdate('h1', 'blocked'));
		await q.enqueue({
			operation: 'create',
			entityType: 'diary',
			entityId: 'temp_d',
			tempId: 'temp_d',
			endpoint: `/horses/${temp}/diaries`,
			method: 'POST',
			body: { horseId: temp }
		});
		const first = await q.processQueue(async (item) => {
			if (item.endpoint === '/horses') return { horseId: 'H9' };
			throw new Error('error sending request: connection refused');
		});
		expect(first.map((r) => r.success)).toEqual([true, false]);
		// Stored with the server id: a restart does not bring the temporary one back.
		expect(stored()[1]).toMatchObject({ endpoint: '/horses/H9/diaries', body: { horseId: 'H9' } });

		// A change queued later under the temporary id goes out with the server id,
		// and a delete of it is sent rather than dropped.
		await q.enqueue(horseUpdate(temp, 'renamed'));
		await q.enqueue({
			operation: 'delete',
			entityType: 'horse',
			entityId: temp,
			endpoint: `/horses/${temp}`,
			method: 'DELETE'
		});

		await freshModules();
		const sent: string[] = [];
		await mod.syncQueue.processQueue(async (item) => {
			sent.push(`${item.method} ${item.endpoint} ${JSON.stringify(item.body ?? null)}`);
			return {};
		});
		expect(sent).toEqual([
			'PUT /horses/h1 {"name":"blocked"}',
			'POST /horses/H9/diaries {"horseId":"H9","clientRequestId":"temp_d"}',
			'PUT /horses/H9 {"name":"renamed"}',
			'DELETE /horses/H9 null'
		]);
		expect(await mod.syncQueue.getQueue()).toEqual([]);
	});

	it('stores each finished item before the next is sent, and repeats a create with the same client id', async () => {
		const q = mod.syncQueue;
		const temp = 'temp_1_abc';
		await q.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: temp,
			tempId: temp,
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'A' }
		});
		await q.enqueue({
			operation: 'create',
			entityType: 'diary',
			entityId: 'temp_d',
			tempId: 'temp_d',
			endpoint: `/horses/${temp}/diaries`,
			method: 'POST',
			body: { horseId: temp }
		});
		await q.enqueue(horseUpdate('h1', 'x'));
		const fileWhenSent: unknown[][] = [];
		// The page stops (a kill) while the third request is under way: nothing more is written.
		void q.processQueue(async (item) => {
			fileWhenSent.push(stored().map((i) => [i.endpoint, i.body]));
			if (item.endpoint === '/horses') return { horseId: 'H9' };
			if (item.endpoint.endsWith('/diaries')) return { diaryId: 'D1' };
			return new Promise(() => {});
		});
		await vi.waitFor(() => expect(fileWhenSent).toHaveLength(3));
		expect(fileWhenSent[1]).toEqual([
			['/horses/H9/diaries', { horseId: 'H9' }],
			['/horses/h1', { name: 'x' }]
		]);
		expect(fileWhenSent[2]).toEqual([['/horses/h1', { name: 'x' }]]);

		// After the restart only the change still under way goes out again.
		await freshModules();
		const again: string[] = [];
		await mod.syncQueue.processQueue(async (item) => {
			again.push(item.endpoint);
			return {};
		});
		expect(again).toEqual(['/horses/h1']);

		// A create whose answer was lost goes out again with the same client id.
		await mod.syncQueue.enqueue({
			operation: 'create',
			entityType: 'horse',
			entityId: 'temp_2_x',
			tempId: 'temp_2_x',
			endpoint: '/horses',
			method: 'POST',
			body: { name: 'B' }
		});
		const ids: unknown[] = [];
		const lost = async (item: import('./sync-queue').SyncQueueItem) => {
			ids.push((item.body as Record<string, unknown>).clientRequestId);
			throw new Error('error sending request: connection reset');
		};
		await mod.syncQueue.processQueue(lost);
		await freshModules();
		await mod.syncQueue.processQueue(lost);
		expect(ids).toEqual(['temp_2_x', 'temp_2_x']);
		expect(stored()[0]!.body).toEqual({ name: 'B' });
	});

	it('reports a save that failed: enqueue rejects and keeps nothing, a replay stops with the failure', async () => {
		const q = mod.syncQueue;
		await q.enqueue(horseUpdate('a', 'one'));
		await q.enqueue(horseUpdate('b', 'two'));
		const before = readFileSync(queueFile(), 'utf8');
		// The disk is full from here on.
		mockCommand('plugin:fs|write_text_file', () => {
			throw 'failed to write file: No space left on device (os error 28)';
		});
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const failure: unknown = await q.enqueue(horseUpdate('c', 'three')).catch((e: unknown) => e);
		expect(String((failure as Error | null)?.message ?? failure)).toContain('No space left on device');
		expect((await q.getQueue()).map((i) => i.entityId)).toEqual(['a', 'b']);

		const sent: string[] = [];
		const results = await q.processQueue(async (item) => {
			sent.push(item.entityId);
			return {};
		});
		expect(sent).toEqual(['a']);
		expect(results.map((r) => [r.success, r.error])).toEqual([
			[true, undefined],
			[false, `${mod.SAVE_FAILED_MESSAGE} failed to write file: No space left on device (os error 28)`]
		]);
		expect(readFileSync(queueFile(), 'utf8')).toBe(before);
	});

	it('replays and counts only the signed-in user’s items; the others stay in the file', async () => {
		const q = mod.syncQueue;
		await q.enqueue(horseUpdate('a', 'mine'));
		await signInAs('u2');
		await q.enqueue(horseUpdate('b', 'theirs'));
		await signInAs(null);
		await q.enqueue(horseUpdate('c', 'nobody'));
		expect(stored()[2]).not.toHaveProperty('userId');
		expect(q.pendingCount()).toBe(0);
		expect(await q.processQueue(async () => ({}))).toEqual([]);

		await signInAs('u1');
		expect(q.pendingCount()).toBe(1);
		const send = vi.fn(async () => ({}));
		await q.processQueue(send);
		expect(send).toHaveBeenCalledTimes(1);
		expect(stored().map((i) => i.entityId)).toEqual(['b', 'c']);
	});

	it('loads the queue after a restart and starts empty on a damaged file', async () => {
		await mod.syncQueue.enqueue(horseUpdate('a', 'kept'));
		const counts: number[] = [];
		await freshModules();
		mod.syncQueue.subscribe((items) => counts.push(items.length));
		await mod.syncQueue.init();
		expect(counts).toEqual([1]);
		expect(mod.syncQueue.pendingCount()).toBe(1);

		await host.close(true);
		const { writeFileSync } = await import('node:fs');
		writeFileSync(queueFile(), '[{"id": ');
		host = await startRealHost({ root: host.root });
		// Held before the page loads: the page's router wraps console.warn once it loads.
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		await freshModules();
		expect(await mod.syncQueue.getQueue()).toEqual([]);
		expect(warn).toHaveBeenCalledWith('Failed to load sync queue:', expect.anything());
		expect(existsSync(queueFile())).toBe(true);
	});

	it('leaves items queued during a replay, and an update folded into the item being sent', async () => {
		const q = mod.syncQueue;
		await q.enqueue(horseUpdate('a', 'one'));
		let release!: () => void;
		const replay = q.processQueue(
			() =>
				new Promise((resolve) => {
					release = () => resolve({});
				})
		);
		await vi.waitFor(() => expect(release).toBeDefined());
		expect(await q.processQueue(async () => ({}))).toEqual([]); // one replay at a time
		await q.enqueue(horseUpdate('a', 'two'));
		await q.enqueue(horseUpdate('b', 'new'));
		release();
		await replay;
		expect((await q.getQueue()).map((i) => (i.body as { name: string }).name)).toEqual(['two', 'new']);
	});
});
