import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../../tests/fake-backend';
import { resetPlatformInfoForTests } from './platform';
import {
	endpointLabel,
	getBreadcrumbs,
	installErrorReporter,
	recordBreadcrumb,
	reportClientError,
	resetErrorReporterForTests,
	scrubReportText
} from './error-reporter';
import { provideSessionAccess } from './session-access';
import { signedOut } from '$lib/testing/wiring';

const backend = useFakeBackend();
const ERRORS = `${new URL(API_BASE).pathname}/errors`;
const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2lnbmF0dXJl';
const REFRESH = 'rt_8f3KqZ0pLmN2vX7w';

function signedIn(token = JWT, refreshToken = REFRESH) {
	provideSessionAccess({
		getValidAuthToken: async () => token,
		refreshCurrentSession: async () => null,
		getToken: () => token,
		knownSecrets: () => [token, refreshToken]
	});
}

async function reports(count = 1) {
	await vi.waitFor(async () => expect((await backend.fake.requests(ERRORS)).length).toBeGreaterThanOrEqual(count));
	return backend.fake.requests(ERRORS);
}

beforeEach(() => {
	resetPlatformInfoForTests();
	resetErrorReporterForTests();
	backend.host.mockCommand('plugin:os|platform', () => 'linux');
	backend.host.mockCommand('plugin:os|version', () => '12');
	backend.host.mockCommand('plugin:app|version', () => '1.4.2');
	backend.host.mockCommand('take_pending_native_crash', () => null);
});

afterEach(() => provideSessionAccess(signedOut));

describe('scrubReportText', () => {
	it.each([
		['a web address', 'GET https://api.velmora.app/api/horses?x=1 failed', 'GET [url] failed'],
		['a Windows user folder', 'at C:\\Users\\Anna Berg\\AppData\\x.js', 'at [path]\\AppData\\x.js'],
		['a Windows user folder at the end', 'cannot write C:\\Users\\Anna Berg', 'cannot write [path]'],
		['a Windows user folder without blanks', 'open C:\\Users\\anna\\Videos\\clip.mp4', 'open [path]\\Videos\\clip.mp4'],
		[
			'a Linux home folder',
			"ENOENT: '/home/annab/.local/share/com.ostrand.velmora/x'",
			"ENOENT: '[path]/.local/share/com.ostrand.velmora/x'"
		],
		['a macOS home folder', 'read /Users/annab/Movies/a.mov', 'read [path]/Movies/a.mov'],
		['a file address in a home folder', 'file:///home/annab/a.mp4', 'file://[path]/a.mp4'],
		['an e-mail address', 'no account for anna.berg+1@example.co.uk', 'no account for [email]'],
		['a JSON web token', `token ${JWT} rejected`, 'token [token] rejected'],
		['a bearer token of any form', 'Authorization: Bearer abc.def-123', 'Authorization: Bearer [token]'],
		['a refresh token in JSON', '{"refreshToken":"opaque-value-9","x":1}', '{"refreshToken":"[token]","x":1}'],
		['a refresh token in a form', 'refresh_token=zzz9&grant=1', 'refresh_token=[token]&grant=1'],
		['the session refresh token anywhere', `kept ${REFRESH} here`, 'kept [token] here'],
		['an opaque key', 'key 9f8e7d6c5b4a39281706f5e4d3c2b1a0ffeeddcc', 'key [token]'],
		['a UUID', 'analysis 3f2a8c1e-1b2c-4d5e-8f90-1234567890ab gone', 'analysis [id] gone'],
		[
			'plain words stay',
			'ResizeObserverLoopCompletedWithoutAnyNotification',
			'ResizeObserverLoopCompletedWithoutAnyNotification'
		]
	])('replaces %s', (_name, text, expected) => {
		signedIn();
		expect(scrubReportText(text, 500)).toBe(expected);
	});

	it('cuts to the limit after replacing', () => {
		expect(scrubReportText(`https://x.example/${'a'.repeat(50)} ${'b'.repeat(600)}`, 500)).toBe(
			`[url] ${'b'.repeat(494)}`
		);
	});

	it('masks a token the cut runs through', () => {
		signedIn();
		const text = scrubReportText(`${'x '.repeat(240)}token ${JWT} rejected`, 500);
		expect(text).toHaveLength(500);
		expect(text).not.toContain(JWT.slice(0, 12));
	});
});

describe('endpoint labels and breadcrumbs', () => {
	it.each([
		['get /analyses/3f2a8c1e-1b2c-4d5e-8f90-1234567890ab/progress?x=1', 'GET /analyses/:id/progress'],
		['DELETE /horses/42', 'DELETE /horses/:id'],
		['  post   /horses/42/diary/7#top extra ', 'POST /horses/:id/diary/:id'],
		['GET', 'GET '],
		['', undefined]
	])('%s -> %s', (text, label) => {
		expect(endpointLabel(text)).toBe(label);
	});

	it('keeps the last ten scrubbed paths without query or fragment', () => {
		recordBreadcrumb('nav:/app/horses/42?tab=diary');
		expect(getBreadcrumbs()).toEqual(['nav:/app/horses/42']);
		for (let i = 1; i <= 10; i++) recordBreadcrumb(`nav:/p${i}#x`);
		expect(getBreadcrumbs()).toEqual(Array.from({ length: 10 }, (_, i) => `nav:/p${i + 1}`));
		recordBreadcrumb(`nav:/${'y'.repeat(200)}`);
		expect(getBreadcrumbs().at(-1)).toHaveLength(120);
	});
});

describe('reportClientError', () => {
	it('posts the scrubbed report with the platform and breadcrumbs, bearer from memory', async () => {
		signedIn();
		recordBreadcrumb('nav:/app');
		await reportClientError(`Failed for anna@example.com at /home/anna/x with ${JWT}`, {
			source: 'video-editor',
			level: 'warning',
			stack: 'Error\n at C:\\Users\\anna\\a.js',
			endpoint: 'put /users/12',
			correlationId: 'web-c1'
		});
		const [sent] = await reports();
		expect(sent!.method).toBe('POST');
		expect(sent!.headers).toMatchObject({
			'content-type': 'application/json',
			'x-correlation-id': 'web-c1',
			authorization: `Bearer ${JWT}`
		});
		expect(sent!.headers['x-app-platform']).toBeUndefined();
		const body = JSON.parse(sent!.body);
		expect(Object.keys(body)).toEqual([
			'source',
			'level',
			'message',
			'stack',
			'endpoint',
			'correlationId',
			'appVersion',
			'platform',
			'osVersion',
			'breadcrumbs'
		]);
		expect(body).toEqual({
			source: 'video-editor',
			level: 'warning',
			message: 'Failed for [email] at [path]/x with [token]',
			stack: 'Error\n at [path]\\a.js',
			endpoint: 'PUT /users/:id',
			correlationId: 'web-c1',
			appVersion: '1.4.2',
			platform: 'desktop-linux',
			osVersion: '12',
			breadcrumbs: ['nav:/app']
		});
		expect(sent!.body).not.toContain('anna');
	});

	it('sends one report at a time, leaves out what is absent and drops ResizeObserver noise', async () => {
		await backend.fake.script(ERRORS, { status: 204, delayMs: 80 });
		const first = reportClientError('first');
		await reportClientError('second while the first is sent');
		await first;
		await reportClientError('ResizeObserver loop limit exceeded');
		await reportClientError('  ResizeObserver loop completed with undelivered notifications.');
		const sent = await backend.fake.requests(ERRORS);
		expect(sent).toHaveLength(1);
		const body = JSON.parse(sent[0]!.body);
		expect(body).toMatchObject({ source: 'frontend', level: 'error', message: 'first' });
		expect(body).not.toHaveProperty('stack');
		expect(body).not.toHaveProperty('endpoint');
		expect(sent[0]!.headers.authorization).toBeUndefined();
	});

	it('never fails, also when the back end cannot be reached', async () => {
		await backend.fake.script(ERRORS, { drop: true });
		await expect(reportClientError('lost')).resolves.toBeUndefined();
	});
});

describe('installErrorReporter', () => {
	it('reports uncaught errors and rejections, skips aborts, and stops when removed', async () => {
		const remove = installErrorReporter();
		window.dispatchEvent(new ErrorEvent('error', { message: 'boom', error: new Error('boom') }));
		await reports(1);
		const rejection = (reason: unknown) => {
			const event = new Event('unhandledrejection') as PromiseRejectionEvent;
			Object.defineProperty(event, 'reason', { value: reason });
			window.dispatchEvent(event);
		};
		rejection(42);
		await reports(2);
		rejection(new DOMException('aborted', 'AbortError'));
		rejection('plain text reason');
		await reports(3);
		remove();
		window.dispatchEvent(new ErrorEvent('error', { message: 'after removal' }));
		await new Promise((r) => setTimeout(r, 30));

		const bodies = (await backend.fake.requests(ERRORS)).map((r) => JSON.parse(r.body));
		expect(bodies.map((b) => b.message)).toEqual(['boom', 'Unhandled promise rejection', 'plain text reason']);
		expect(bodies[0].stack).toContain('boom');
		expect(bodies[1]).not.toHaveProperty('stack');
	});

	it('forwards a pending host crash record once, as native-host', async () => {
		const take = vi.fn(() => ({ kind: 'host_panic', location: 'src/lib/run.cpp:42', timestampMs: 1 }));
		backend.host.mockCommand('take_pending_native_crash', take);
		const noticed = vi.fn();
		installErrorReporter(noticed)();
		const [sent] = await reports();
		expect(noticed).toHaveBeenCalledTimes(1);
		expect(JSON.parse(sent!.body)).toMatchObject({
			source: 'native-host',
			level: 'error',
			message: 'Native Host panic recovered after restart',
			stack: 'src/lib/run.cpp:42'
		});

		backend.host.mockCommand('take_pending_native_crash', () => ({ kind: 'other', location: 'x' }));
		installErrorReporter(noticed)();
		backend.host.mockCommand('take_pending_native_crash', () =>
			Promise.reject('Failed to read pending native crash: x')
		);
		installErrorReporter(noticed)();
		await new Promise((r) => setTimeout(r, 40));
		expect(await backend.fake.requests(ERRORS)).toHaveLength(1);
		expect(noticed).toHaveBeenCalledTimes(1);
	});
});
