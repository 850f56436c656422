// @vitest-environment node
// The stand-in back end of scripts/run (the fake with its demo data) plays
// what the app asks on a first run: the calendar, a profile save, a horse's
// analyses, each account's own lists, a result for an analysis that completes,
// and the share links it hands out; and an answer the fake holds until a test
// lets it go.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../../tests/fakes/backend/server.mjs';

// The demo account of seed.mjs, as the README gives it.
const DEMO_ACCOUNT = { userId: 'u-demo', email: 'demo@velmora.test', password: 'Demo-Horse-1' };

let fake: FakeBackend;
let api: string;
let demo: string;

async function call(
	path: string,
	init: { method?: string; token?: string; body?: unknown; headers?: Record<string, string> } = {}
) {
	const response = await fetch(`${api}${path}`, {
		method: init.method ?? 'GET',
		headers: {
			'content-type': 'application/json',
			...(init.token ? { authorization: `Bearer ${init.token}` } : {}),
			...init.headers
		},
		body: init.body === undefined ? undefined : JSON.stringify(init.body)
	});
	const text = await response.text();
	return { status: response.status, body: text ? JSON.parse(text) : null };
}

const signIn = async (email: string, password: string) =>
	(await call('/login-with-email', { method: 'POST', body: { email, password } })).body.token as string;

beforeAll(async () => {
	fake = await startFakeBackend({ apiPort: 0, blobPort: 0, sitePort: 0, seed: true });
	api = `http://127.0.0.1:${fake.apiPort}/api`;
	demo = await signIn(DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
});
afterAll(() => fake.close());

describe('the stand-in back end', () => {
	it('counts the demo analyses per day for the calendar', async () => {
		const { status, body } = await call('/analyses/calendar?days=36500', { token: demo });
		expect(status).toBe(200);
		expect(body).toEqual({
			data: [
				{ date: '2025-03-02', count: 1 },
				{ date: '2025-03-04', count: 1 }
			]
		});
		const orion = await call('/analyses/calendar?days=36500&horseId=h-demo-2', { token: demo });
		expect(orion.body).toEqual({ data: [{ date: '2025-03-02', count: 1 }] });
	});

	it('saves a profile and answers the saved profile', async () => {
		const saved = await call(`/users/${DEMO_ACCOUNT.userId}`, {
			method: 'PUT',
			token: demo,
			body: { firstName: 'Dana', isAdmin: true }
		});
		expect(saved.status).toBe(200);
		expect(saved.body).toMatchObject({ userId: DEMO_ACCOUNT.userId, firstName: 'Dana' });
		expect((await call('/users/me', { token: demo })).body.firstName).toBe('Dana');
		expect((await call('/users/me', { token: demo })).body.isAdmin).toBeUndefined();
		expect((await call('/users/someone-else', { method: 'PUT', token: demo, body: { firstName: 'X' } })).status).toBe(
			403
		);
	});

	it("lists a seeded horse's analyses", async () => {
		const { status, body } = await call('/horses/h-demo-1/analyses', { token: demo });
		expect(status).toBe(200);
		expect(body.map((a: { analysisId: string }) => a.analysisId)).toEqual(['a-demo-1']);
	});

	it("shows a newcomer none of the demo account's horses and analyses", async () => {
		await call('/register', {
			method: 'POST',
			body: { username: 'newcomer', email: 'new@velmora.test', password: 'New-Horse-1', firstName: 'N', lastName: 'C' }
		});
		const newcomer = await signIn('new@velmora.test', 'New-Horse-1');
		expect((await call('/analyses', { token: newcomer })).body).toEqual([]);
		expect((await call('/horses', { token: newcomer })).body).toEqual([]);
		expect((await call('/analyses/calendar?days=36500', { token: newcomer })).body).toEqual({ data: [] });
		expect((await call('/analyses', { token: demo })).body).toHaveLength(2);
	});

	it('opens a share link it handed out', async () => {
		const made = await call('/analyses/a-demo-2/shares', { method: 'POST', token: demo });
		expect(made.status).toBe(201);
		const token = /token=([0-9a-f]{64})/.exec(made.body.url)![1];
		const opened = await call('/shared-analyses', { headers: { 'x-analysis-share-token': token } });
		expect(opened.status).toBe(200);
		expect(opened.body.analysis.analysisId).toBe('a-demo-2');
		expect(opened.body.horse).toEqual({ name: 'Orion' });
		expect(opened.body.resultData).toBeTruthy();
		expect((await call('/shared-analyses', { headers: { 'x-analysis-share-token': 'f'.repeat(64) } })).status).toBe(
			404
		);
		const listed = await call('/analysis-shares', { token: demo });
		expect(listed.body[0]).not.toHaveProperty('token');
	});

	it('gives an analysis that completes a result to read', async () => {
		const control = `http://127.0.0.1:${fake.apiPort}/__fake/analysis-runs`;
		await fetch(control, {
			method: 'POST',
			headers: { 'content-type': 'application/json' },
			body: JSON.stringify({
				session: '',
				analyses: [
					{ analysisId: 'a-new', horseId: 'h-demo-1', status: 'in_queue', createdAt: new Date().toISOString() }
				]
			})
		});
		for (let i = 0; i < 3; i++) await call('/analyses/a-new/progress', { token: demo });
		expect((await call('/analyses/a-new', { token: demo })).body.status).toBe('completed');
		const link = await call('/analyses/a-new/download/result', { token: demo });
		expect(link.status).toBe(200);
		const document = await fetch(link.body.downloadUrl.replace('127.0.0.1:10000', `127.0.0.1:${fake.blobPort}`));
		expect(document.status).toBe(200);
	});
});

describe('a held answer', () => {
	const session = 'held-answer';
	const control = (what: string, body: Record<string, unknown>) =>
		fetch(`http://127.0.0.1:${fake.apiPort}/__fake/${what}`, {
			method: 'POST',
			headers: { 'content-type': 'application/json' },
			body: JSON.stringify({ session, ...body })
		});
	const ask = (path: string) =>
		fetch(`${api}${path}`, { headers: { 'x-fake-session': session } }).then((r) => r.json());

	it('waits for its release while other routes answer, and every later one goes at once', async () => {
		await control('script', { path: '/api/held', replies: [{ status: 200, body: { held: true }, hold: 'first' }] });
		await control('script', { path: '/api/free', replies: [{ status: 200, body: { free: true } }] });
		let answered = false;
		const held = ask('/held').then((body) => ((answered = true), body));
		await vi.waitFor(() => expect(fake.requests({ session }).map((r) => r.path)).toContain('/api/held'));
		// Answered after the held one was taken: the held one is still open.
		expect(await ask('/free')).toEqual({ free: true });
		expect(answered).toBe(false);
		await control('release', { name: 'first' });
		expect(await held).toEqual({ held: true });
		expect(await ask('/held')).toEqual({ held: true });
		await control('reset', {});
	});
});
