// The diary service over the real host (offline database, change queue file)
// and the fake back end.
import { reloadPageModules } from '$lib/host/real-host';
import { describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { goOffline, offlineModules, useRealHostWithBackend } from '../../../tests/real-host-backend';

// When each diary request is handed to the API client: the spacing is the service's, taken where it
// lets a request go, not where the request leaves (that also waits for the session, as long as it takes).
const handed = vi.hoisted(() => [] as { path: string; at: number }[]);
vi.mock('$lib/api/session-link', async (importOriginal) => {
	const real = await importOriginal<typeof import('$lib/api/session-link')>();
	return {
		...real,
		apiRequest: ((path: string, ...rest: unknown[]) => {
			handed.push({ path, at: Date.now() });
			return (real.apiRequest as (...args: unknown[]) => unknown)(path, ...rest);
		}) as typeof real.apiRequest
	};
});

const suite = useRealHostWithBackend();
const LIST = '/api/horses/h1/diaries';

async function load() {
	await reloadPageModules(suite.host);
	await signInAs('u1');
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	return {
		diary: await import('./diary'),
		...(await offlineModules())
	};
}

const entry = (diaryId: string, extra: Record<string, unknown> = {}) => ({
	diaryId,
	horseId: 'h1',
	category: 'veterinary',
	field1: '2024-05-02',
	createdAt: '2024-05-02T10:00:00Z',
	...extra
});

const ids = (list: { diaryId: string }[]) => list.map((e) => e.diaryId).sort();

describe('diary list', () => {
	it('follows cursor pages, keeps the ETag and answers a 304 from the offline copy', async () => {
		const m = await load();
		await suite.fake.script(
			LIST,
			{ status: 200, body: { items: [entry('d1')], pageSize: 1, hasMore: true, nextCursor: 'c2' }, etag: '"e1"' },
			{
				status: 200,
				body: {
					items: [entry('d2', { updatedAt: '2024-06-01T00:00:00Z' })],
					pageSize: 1,
					hasMore: false,
					nextCursor: null
				}
			},
			{ status: 200, body: [], etag: '"e1"' }
		);
		const list = await m.diary.getDiaries('h1');
		expect(ids(list)).toEqual(['d1', 'd2']);
		expect(list.find((e) => e.diaryId === 'd1')).toMatchObject({ id: 'd1', updatedAt: '2024-05-02T10:00:00Z' });
		const again = await m.diary.getDiaries('h1');
		expect(ids(again)).toEqual(['d1', 'd2']);
		const sent = await suite.fake.requests(LIST);
		expect(sent.map((r) => [r.query, r.headers['if-none-match']])).toEqual([
			['limit=100', undefined],
			['limit=100&cursor=c2', undefined],
			['limit=100', '"e1"']
		]);
	});

	it('takes a bare array as the whole list and keeps other horses and categories apart', async () => {
		const m = await load();
		await m.offline.upsert('diaries', 'other', entry('other', { horseId: 'h2' }));
		await suite.fake.script(LIST, { status: 200, body: [entry('d1'), entry('d2', { category: 'shoeing' })] });
		expect(ids(await m.diary.getDiaries('h1'))).toEqual(['d1', 'd2']);
		expect(ids(await m.diary.getOfflineDiaries('h1', 'shoeing'))).toEqual(['d2']);
		expect(ids(await m.diary.getOfflineDiaries('h2'))).toEqual(['other']);
		expect((await suite.fake.requests(LIST)).map((r) => r.query)).toEqual(['limit=100']);
	});

	it.each([
		['a page that has more but no cursor', [{ items: [entry('new')], hasMore: true, nextCursor: null }]],
		[
			'a repeated cursor',
			[
				{ items: [entry('new')], hasMore: true, nextCursor: 'c1' },
				{ items: [], hasMore: true, nextCursor: 'c1' }
			]
		],
		['an answer without items', [{ entries: [entry('new')] }]],
		['a later page that is no page', [{ items: [], hasMore: true, nextCursor: 'c1' }, { page: 2 }]]
	])('ends the refresh with the offline copy on %s', async (_name, pages) => {
		const m = await load();
		await m.offline.upsert('diaries', 'kept', entry('kept'));
		await suite.fake.script(LIST, ...pages.map((body) => ({ status: 200, body })));
		expect(ids(await m.diary.getDiaries('h1'))).toEqual(['kept']);
		expect(
			vi
				.mocked(console.warn)
				.mock.calls.some(([line]) => line === 'Failed to fetch diaries from API, falling back to offline DB:')
		).toBe(true);
	});

	it('throws access errors instead of answering from the offline copy', async () => {
		const m = await load();
		await m.offline.upsert('diaries', 'kept', entry('kept'));
		await suite.fake.script(LIST, { status: 403, body: { error: 'Forbidden' } });
		await expect(m.diary.getDiaries('h1')).rejects.toMatchObject({ status: 403 });
	});

	it('keeps a queued local edit and drops a queued delete over the server list', async () => {
		const m = await load();
		await m.offline.upsert('diaries', 'd1', entry('d1', { field2: 'Local edit' }));
		await m.queue.enqueue({
			operation: 'update',
			entityType: 'diary',
			entityId: 'd1',
			endpoint: '/horses/h1/diaries/d1',
			method: 'PUT',
			body: { horseId: 'h1' }
		});
		await m.queue.enqueue({
			operation: 'delete',
			entityType: 'diary',
			entityId: 'd2',
			endpoint: '/horses/h1/diaries/d2',
			method: 'DELETE'
		});
		await suite.fake.script(LIST, { status: 200, body: [entry('d1', { field2: 'Server' }), entry('d2'), entry('d3')] });
		const list = await m.diary.getDiaries('h1');
		expect(ids(list)).toEqual(['d1', 'd3']);
		expect(list.find((e) => e.diaryId === 'd1')?.field2).toBe('Local edit');
		expect(ids(await m.diary.getOfflineDiaries('h1'))).toEqual(['d1', 'd3']);
	});

	it('shares one refresh between callers of the same tick and spaces later requests 100 ms apart', async () => {
		const m = await load();
		handed.length = 0;
		await suite.fake.script(LIST, { status: 200, body: [entry('d1')] });
		const [a, b] = await Promise.all([m.diary.getDiaries('h1'), m.diary.getDiaries('h1')]);
		expect(a).toBe(b);
		await m.diary.getDiaries('h1', 'veterinary');
		await m.diary.getDiaries('h1', 'farrier');
		const sent = await suite.fake.requests(LIST);
		expect(sent.map((r) => r.query)).toEqual([
			'limit=100',
			'limit=100&category=veterinary',
			'limit=100&category=farrier'
		]);
		const lists = handed.filter((h) => h.path.startsWith('/horses/h1/diaries'));
		expect(lists).toHaveLength(3);
		for (let i = 1; i < lists.length; i++) expect(lists[i]!.at - lists[i - 1]!.at).toBeGreaterThanOrEqual(99);
	});
});

describe('diary changes', () => {
	it('sends the slots with "general" for no category and nulls for empty values, and an update with fieldsVersion 2', async () => {
		const m = await load();
		await suite.fake.script(LIST, { status: 201, body: entry('d9', { category: 'general' }) }, { method: 'POST' });
		await suite.fake.script(`${LIST}/d9`, { status: 200, body: entry('d9', { field3: 'x' }) }, { method: 'PUT' });
		const created = await m.diary.createDiaryEntry('h1', {
			category: '',
			field1: '2024-05-02',
			field2: '',
			extra: 'ignored'
		});
		expect(created).toMatchObject({ diaryId: 'd9', id: 'd9' });
		await m.diary.updateDiaryEntry('h1', 'd9', { category: 'veterinary', field3: 'x' });
		const [post, put] = (await suite.fake.requests()).filter((r) => r.method !== 'GET').map((r) => JSON.parse(r.body));
		expect(post).toEqual({
			horseId: 'h1',
			category: 'general',
			field1: '2024-05-02',
			field2: null,
			field3: null,
			field4: null,
			field5: null,
			field6: null,
			field7: null,
			field8: null,
			field9: null,
			field10: null
		});
		expect(put).toMatchObject({ category: 'veterinary', field3: 'x', fieldsVersion: 2 });
		expect(await m.offline.getById('diaries', 'd9')).toMatchObject({ field3: 'x' });
	});

	it('creates offline under a temporary id, queues its edits and forgets it on delete without a request', async () => {
		const m = await load();
		await goOffline(m.connectivity);
		const local = await m.diary.createDiaryEntry('h1', { category: 'veterinary', field1: '2024-05-02' });
		expect(local.diaryId).toMatch(/^temp_\d+_[a-z0-9]{1,7}$/);
		expect((await m.queue.getQueue()).map((q) => [q.operation, q.endpoint])).toEqual([
			['create', '/horses/h1/diaries']
		]);
		expect(ids(await m.diary.getDiaries('h1'))).toEqual([local.diaryId]);
		// Back online, an edit of the unsent entry waits in the queue behind its create.
		vi.mocked(Object.getOwnPropertyDescriptor(navigator, 'onLine')!.get!).mockReturnValue(true);
		await m.connectivity.checkConnection();
		expect(m.connectivity.isOnline).toBe(true);
		await m.diary.updateDiaryEntry('h1', local.diaryId, { category: 'veterinary', field1: '2024-05-03' });
		expect((await m.queue.getQueue()).map((q) => q.operation)).toEqual(['create', 'update']);
		expect((await suite.fake.requests()).filter((r) => r.path.includes('/diaries'))).toEqual([]);
		expect(await m.diary.deleteDiaryEntry('h1', local.diaryId)).toEqual({
			message: 'Diary entry deleted (pending sync)'
		});
		expect(await m.queue.getQueue()).toEqual([]);
		expect(await m.diary.getOfflineDiaries('h1')).toEqual([]);
		expect((await suite.fake.requests()).filter((r) => r.path.includes('/diaries'))).toEqual([]);
	});

	it.each([
		[
			'a 404 status counts as deleted',
			{ status: 404, body: { error: 'Diary entry not found' } },
			{ message: 'Diary entry deleted successfully' },
			false,
			0
		],
		[
			'a 500 whose text holds "404" is queued',
			{ status: 500, body: { error: 'Upstream answered 404' } },
			{ message: 'Diary entry deleted (pending sync)' },
			false,
			1
		],
		[
			'a 403 puts the entry back',
			{ status: 403, body: { error: 'Forbidden' } },
			'You do not have permission to delete this diary entry',
			true,
			0
		],
		['a 400 puts the entry back', { status: 400, body: { error: 'Bad request' } }, 'Bad request', true, 0]
	])('delete: %s', async (_name, reply, outcome, restored, queued) => {
		const m = await load();
		await m.offline.upsert('diaries', 'd1', entry('d1'));
		await suite.fake.script(`${LIST}/d1`, reply, { method: 'DELETE' });
		const run = m.diary.deleteDiaryEntry('h1', 'd1');
		if (typeof outcome === 'string') await expect(run).rejects.toThrow(outcome);
		else expect(await run).toEqual(outcome);
		expect(await m.offline.getById('diaries', 'd1')).toEqual(restored ? entry('d1') : null);
		expect(await m.queue.getQueue()).toHaveLength(queued);
	});

	it('puts the previous copy back when an update is refused for good, and queues one that meets a server error', async () => {
		const m = await load();
		await m.offline.upsert('diaries', 'd1', entry('d1', { field2: 'Before' }));
		await suite.fake.script(
			`${LIST}/d1`,
			{ status: 422, body: { error: 'Too long' } },
			{ status: 503, body: {} },
			{ method: 'PUT' }
		);
		await expect(
			m.diary.updateDiaryEntry('h1', 'd1', { category: 'veterinary', field2: 'Refused' })
		).rejects.toMatchObject({ status: 422 });
		expect(await m.offline.getById('diaries', 'd1')).toEqual(entry('d1', { field2: 'Before' }));
		expect(await m.queue.getQueue()).toEqual([]);

		const local = await m.diary.updateDiaryEntry('h1', 'd1', { category: 'veterinary', field2: 'Later' });
		expect(local).toMatchObject({ diaryId: 'd1', field2: 'Later', createdAt: '2024-05-02T10:00:00Z' });
		const [queued] = await m.queue.getQueue();
		expect(queued).toMatchObject({
			operation: 'update',
			endpoint: '/horses/h1/diaries/d1',
			body: { field2: 'Later', fieldsVersion: 2 }
		});
	});

	it('sends a failed online create to the caller and keeps nothing', async () => {
		const m = await load();
		await suite.fake.script(LIST, { status: 503, body: { error: 'Down' } }, { method: 'POST' });
		await expect(m.diary.createDiaryEntry('h1', { category: 'veterinary' })).rejects.toMatchObject({ status: 503 });
		expect(await m.diary.getOfflineDiaries('h1')).toEqual([]);
		expect(await m.queue.getQueue()).toEqual([]);
	});

	it('writes ids into paths as single segments', async () => {
		const m = await load();
		await suite.fake.script('/api/horses/*', { status: 200, body: [] });
		await m.diary.getDiaries('../users/me');
		const sent = (await suite.fake.requests()).filter((r) => r.path.startsWith('/api/horses'));
		expect(sent.map((r) => r.path)).toEqual(['/api/horses/..%2Fusers%2Fme/diaries']);
	});
});

describe('birthdays', () => {
	it.each([
		['2020-02-29', 2025, 2, 28, true],
		['2020-02-29', 2025, 3, 1, false],
		['2020-02-29', 2028, 2, 29, true],
		['2020-02-29', 2028, 2, 28, false],
		['2020-02-29', 2020, 2, 29, false],
		['2016-04-02', 2026, 4, 2, true],
		['2016-13-02', 2026, 1, 2, false],
		['', 2026, 4, 2, false]
	])('born %s: %i-%i-%i is a birthday: %s', async (born, year, month, day, yes) => {
		const { isBirthdayOn } = await import('$lib/horses/diary-categories');
		expect(isBirthdayOn(born, year, month, day)).toBe(yes);
	});
});
