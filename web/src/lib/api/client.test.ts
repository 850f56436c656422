import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import {
	AccountChangedError,
	beginAccountChange,
	completeAccountChange,
	resetAccountGenerationForTests
} from '$lib/account/account-generation';
import { useFakeBackend } from '../../../tests/fake-backend';
import {
	apiRequest,
	apiRequestData,
	ApiClientError,
	DEFAULT_ERROR_MESSAGE,
	ERROR_BODY_LIMIT_BYTES,
	readBodyPrefix
} from './client';
import { resetPlatformInfoForTests } from './platform';
import { reportClientError, resetErrorReporterForTests } from './error-reporter';
import { isNetworkFailure, NetworkError } from './failures';
import { provideSessionAccess } from './session-access';
import { signedOut } from '$lib/testing/wiring';

const backend = useFakeBackend();
const PATH = new URL(API_BASE).pathname;

/** A session double: a fixed token, and a refresh that hands out `refreshed`. */
function signedIn(token = 'access-1', refreshed: string | null = 'access-2') {
	const session = {
		token,
		getValidAuthToken: vi.fn(async () => session.token),
		refreshCurrentSession: vi.fn(async () => {
			if (refreshed) session.token = refreshed;
			return refreshed;
		}),
		getToken: () => session.token,
		knownSecrets: () => [session.token]
	};
	provideSessionAccess(session);
	return session;
}

/** The items `read` yields once there are at least `count` of them. */
async function until<T>(read: () => Promise<T[]>, count = 1): Promise<T[]> {
	return vi.waitFor(
		async () => {
			const items = await read();
			if (items.length < count) throw new Error(`${items.length} of ${count} so far`);
			return items;
		},
		{ timeout: 20000, interval: 20 }
	);
}

/**
 * No error report was started. The reporter starts a report at once and drops
 * any other while one is on its way, so a marker sent now arrives alone only
 * when the request before it reported nothing.
 */
async function expectNoReport(): Promise<void> {
	await reportClientError('marker');
	const reports = await backend.fake.requests(`${PATH}/errors`);
	expect(reports.map((r) => JSON.parse(r.body).message)).toEqual(['marker']);
}

beforeEach(() => {
	resetPlatformInfoForTests();
	resetAccountGenerationForTests();
	resetErrorReporterForTests();
	backend.host.mockCommand('plugin:os|platform', () => 'linux');
	backend.host.mockCommand('plugin:os|version', () => '12');
	backend.host.mockCommand('plugin:app|version', () => '1.4.2');
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	provideSessionAccess(signedOut);
});

describe('apiRequest headers and bodies', () => {
	it('refuses a path that climbs out of its endpoint and sends nothing', async () => {
		signedIn();
		await expect(apiRequest('/horses/../users/me', { method: 'DELETE' })).rejects.toThrow('Invalid identifier');
		await expect(apiRequest('/horses/%2E%2e/users/me')).rejects.toThrow('Invalid identifier');
		expect(await backend.fake.requests()).toEqual([]);
	});

	it('sends the header set, the bearer token and a JSON body, and returns the reply', async () => {
		signedIn();
		await backend.fake.script(`${PATH}/horses`, {
			status: 201,
			body: { horseId: 'h1' },
			headers: { 'x-total-count': '7', etag: '"e1"' }
		});
		const res = await apiRequest(`/horses`, {
			method: 'POST',
			body: { name: 'Ästrid' },
			headers: { 'Content-Type': 'text/plain', 'x-correlation-id': 'caller', 'X-Extra': 'kept' }
		});
		expect(res).toMatchObject({ data: { horseId: 'h1' }, status: 201, etag: '"e1"', notModified: false });
		expect(res.headers.get('x-total-count')).toBe('7');

		const [sent] = await backend.fake.requests(`${PATH}/horses`);
		expect(sent!.method).toBe('POST');
		expect(sent!.headers).toMatchObject({
			'x-app-platform': 'desktop-linux',
			'x-app-version': '1.4.2',
			'content-type': 'application/json',
			accept: 'application/json',
			authorization: 'Bearer access-1',
			'x-extra': 'kept'
		});
		expect(sent!.headers['x-correlation-id']).toMatch(/^[0-9a-f-]{36}$/);
		expect(JSON.parse(sent!.body)).toEqual({ name: 'Ästrid' });
	});

	it('sends form data as multipart without the JSON headers, drops a GET body, skips auth when asked', async () => {
		const form = new FormData();
		form.append('aiRead', 'true');
		await backend.fake.script(`${PATH}/upload`, { status: 200, body: { ok: true } });
		await apiRequest('/upload', { method: 'POST', body: form, requiresAuth: false, correlationId: 'web-fixed' });
		await backend.fake.script(`${PATH}/list`, { status: 200, body: [] });
		await apiRequest('/list', { body: { ignored: true }, requiresAuth: false });

		const [upload] = await backend.fake.requests(`${PATH}/upload`);
		expect(upload!.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
		expect(upload!.headers.accept).not.toBe('application/json');
		expect(upload!.headers['x-correlation-id']).toBe('web-fixed');
		expect(upload!.headers.authorization).toBeUndefined();
		expect(upload!.body).toContain('name="aiRead"');
		const [list] = await backend.fake.requests(`${PATH}/list`);
		expect(list!.body).toBe('');
	});

	it('fails with "Authentication required" before sending when there is no token', async () => {
		await expect(apiRequest('/horses')).rejects.toThrow('Authentication required');
		expect(await backend.fake.requests()).toEqual([]);
	});

	it('turns a transport failure of the HTTP plugin into the network failure, unreported', async () => {
		signedIn();
		await backend.fake.script(`${PATH}/gone`, { drop: true });
		const error = await apiRequest('/gone').catch((e) => e);
		expect(error).toBeInstanceOf(NetworkError);
		expect(error.message).toBe('Network error. Please check your connection.');
		expect(error.detail).toMatch(/^error sending request for url \(http:\/\/localhost:7071/);
		expect(isNetworkFailure(error)).toBe(true);
		await expectNoReport();
	});
});

describe('apiRequest replies', () => {
	it.each([
		['an empty 200', { status: 200, body: '' }, {}],
		['a 204', { status: 204 }, {}],
		['JSON under another type', { status: 200, body: '[1,2]', headers: { 'content-type': 'text/plain' } }, [1, 2]],
		[
			'a success text',
			{ status: 200, body: '  Profile updated ', headers: { 'content-type': 'text/plain' } },
			{ message: 'Profile updated' }
		]
	])('reads %s', async (_name, reply, data) => {
		await backend.fake.script(`${PATH}/x`, reply);
		await expect(apiRequestData('/x', { requiresAuth: false })).resolves.toEqual(data);
	});

	it.each([
		[
			'a text that is no JSON',
			{ status: 200, body: 'OK', headers: { 'content-type': 'text/plain' } },
			'Response parsing failed: Server returned non-JSON response: OK...'
		],
		[
			'invalid JSON under the JSON type',
			{ status: 200, body: '{oops', headers: { 'content-type': 'application/json' } },
			/^Response parsing failed: /
		]
	])('fails on %s', async (_name, reply, message) => {
		await backend.fake.script(`${PATH}/x`, reply);
		await expect(apiRequest('/x', { requiresAuth: false })).rejects.toThrow(message);
	});

	it('answers 304 for a matching If-None-Match as not modified', async () => {
		await backend.fake.script(`${PATH}/calibration`, { status: 200, body: { v: 1 }, etag: '"c1"' });
		const first = await apiRequest('/calibration', { requiresAuth: false });
		expect(first).toMatchObject({ data: { v: 1 }, etag: '"c1"', notModified: false });

		const again = await apiRequest('/calibration', { requiresAuth: false, headers: { 'If-None-Match': first.etag! } });
		expect(again).toMatchObject({ data: null, status: 304, etag: '"c1"', notModified: true });
		await expect(
			apiRequestData('/calibration', { requiresAuth: false, headers: { 'If-None-Match': '"c1"' } })
		).resolves.toEqual({});
		const sent = await backend.fake.requests(`${PATH}/calibration`);
		expect(sent.map((r) => r.headers['if-none-match'])).toEqual([undefined, '"c1"', '"c1"']);
	});
});

describe('apiRequest on 401', () => {
	it('refreshes once and retries once with the same correlation identifier', async () => {
		const session = signedIn();
		await backend.fake.script(
			`${PATH}/me`,
			{ status: 401, body: { error: 'expired' } },
			{ status: 200, body: { id: 1 } }
		);
		await expect(apiRequestData('/me')).resolves.toEqual({ id: 1 });
		expect(session.refreshCurrentSession).toHaveBeenCalledTimes(1);
		const sent = await backend.fake.requests(`${PATH}/me`);
		expect(sent.map((r) => r.headers.authorization)).toEqual(['Bearer access-1', 'Bearer access-2']);
		expect(sent[1]!.headers['x-correlation-id']).toBe(sent[0]!.headers['x-correlation-id']);
	});

	it('does not loop when the retry is 401 too, and reports nothing', async () => {
		const session = signedIn();
		await backend.fake.script(`${PATH}/me`, { status: 401, body: { error: 'still expired' } });
		const error = await apiRequest('/me').catch((e) => e);
		expect(error).toBeInstanceOf(ApiClientError);
		expect(error).toMatchObject({ status: 401, message: 'still expired' });
		expect(session.refreshCurrentSession).toHaveBeenCalledTimes(1);
		const sent = await backend.fake.requests(`${PATH}/me`);
		expect(sent).toHaveLength(2);
		expect(error.correlationId).toBe(sent[0]!.headers['x-correlation-id']);
		await expectNoReport();
	});

	it('goes on with the 401 when the refresh yields no token', async () => {
		const session = signedIn('access-1', null);
		await backend.fake.script(`${PATH}/me`, { status: 401, body: '' });
		await expect(apiRequest('/me')).rejects.toMatchObject({ status: 401, message: DEFAULT_ERROR_MESSAGE });
		expect(session.refreshCurrentSession).toHaveBeenCalledTimes(1);
		expect(await backend.fake.requests(`${PATH}/me`)).toHaveLength(1);
	});
});

describe('failed replies become ApiClientError', () => {
	const page = '<!DOCTYPE html><html><body>Service Unavailable</body></html>';
	it.each([
		{
			name: 'validation errors with a text and a mixed list',
			reply: {
				status: 422,
				body: {
					code: 'VALIDATION_ERROR',
					message: ' Check the form ',
					validationErrors: { email: 'bad', name: ['short', 3], age: [4], x: 5 }
				}
			},
			fields: {
				message: 'Check the form',
				code: 'VALIDATION_ERROR',
				validationErrors: { email: ['bad'], name: ['short'] }
			},
			report: null
		},
		{
			name: 'an unknown 400 code',
			reply: { status: 400, body: { error: 'odd', code: 'SOMETHING' } },
			fields: { message: 'odd', code: 'SOMETHING', validationErrors: undefined },
			report: 'warning'
		},
		{
			name: 'a 503 HTML page',
			reply: { status: 503, body: page, headers: { 'content-type': 'text/html' } },
			fields: { message: DEFAULT_ERROR_MESSAGE, code: undefined, body: page },
			report: 'error'
		},
		{
			// A stack trace in a text body is the server's, not the user's: it goes to the report only.
			name: 'a 500 text that is not the API shape',
			reply: {
				status: 500,
				body: 'NullReferenceException at Velmora.Api.Horses.List()',
				headers: { 'content-type': 'text/plain' }
			},
			fields: { message: DEFAULT_ERROR_MESSAGE, body: 'NullReferenceException at Velmora.Api.Horses.List()' },
			report: 'error',
			reported: 'NullReferenceException at Velmora.Api.Horses.List()'
		},
		{
			name: 'a 400 text body',
			reply: { status: 400, body: 'Bad things', headers: { 'content-type': 'text/plain' } },
			fields: { message: DEFAULT_ERROR_MESSAGE, body: 'Bad things' },
			report: 'warning'
		},
		{
			name: 'a 500 text of 301 characters',
			reply: { status: 500, body: 'x'.repeat(301), headers: { 'content-type': 'text/plain' } },
			fields: { message: DEFAULT_ERROR_MESSAGE },
			report: 'error'
		},
		{
			name: 'validation failed with details',
			reply: { status: 400, body: { error: 'Validation FAILED', details: '  name is required ', code: 'BAD_REQUEST' } },
			fields: { message: 'name is required' },
			report: null
		},
		{
			name: 'details alone, correlation from the body',
			reply: { status: 409, body: { details: 'taken', correlationId: 'srv-body' } },
			fields: { message: 'taken', correlationId: 'srv-body', statusText: 'Conflict' },
			report: null
		},
		{
			name: 'correlation from the reply header',
			reply: {
				status: 404,
				body: { message: 'nope', correlationId: 'srv-body' },
				headers: { 'x-correlation-id': 'srv-head' }
			},
			fields: { message: 'nope', correlationId: 'srv-head', body: { message: 'nope', correlationId: 'srv-body' } },
			report: null
		},
		{
			name: 'an empty body',
			reply: { status: 502, body: '' },
			fields: { message: DEFAULT_ERROR_MESSAGE, body: null },
			report: 'error'
		}
	])(
		'$name',
		async ({
			reply,
			fields,
			report,
			reported
		}: {
			reply: object & { status: number };
			fields: Record<string, unknown>;
			report: string | null;
			reported?: string;
		}) => {
			await backend.fake.script(`${PATH}/fail`, reply);
			const error = await apiRequest('/fail', { method: 'DELETE', requiresAuth: false }).catch((e) => e);
			expect(error).toBeInstanceOf(ApiClientError);
			expect(error.name).toBe('ApiClientError');
			expect(error.status).toBe(reply.status);
			for (const [key, value] of Object.entries(fields)) {
				if (value === undefined) expect(error).not.toHaveProperty(key);
				else expect(error[key]).toEqual(value);
			}

			if (report === null) {
				await expectNoReport();
			} else {
				const [sent] = await until(() => backend.fake.requests(`${PATH}/errors`));
				expect(JSON.parse(sent!.body)).toMatchObject({
					level: report,
					endpoint: 'DELETE /fail',
					correlationId: error.correlationId
				});
				if (reported) expect(JSON.parse(sent!.body).message).toBe(reported);
			}
		}
	);
});

describe('a large failed reply', () => {
	it.each([3, 30])(
		'reads a %i MiB HTML error page only as far as an error needs, and reports a short text',
		async (mib) => {
			const page = `<!DOCTYPE html><html><body>${'<p>Internal error, please come back later</p>\n'.repeat((mib * 1048576) / 47)}</body></html>`;
			await backend.fake.script(`${PATH}/horses`, {
				status: 500,
				body: page,
				headers: { 'content-type': 'text/html' }
			});
			const error = await apiRequest('/horses', { requiresAuth: false }).catch((e) => e);
			expect(error).toBeInstanceOf(ApiClientError);
			expect(error).toMatchObject({ status: 500, message: DEFAULT_ERROR_MESSAGE });
			expect(typeof error.body).toBe('string');
			expect(error.body.length).toBeLessThanOrEqual(ERROR_BODY_LIMIT_BYTES);
			expect(page.startsWith(error.body)).toBe(true);
			// The rest of the body was cancelled, not fetched.
			const reads = backend.host.calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body').length;
			expect(reads).toBeLessThan(20);
			expect(backend.host.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel_body')).toBe(true);
			const [sent] = await until(() => backend.fake.requests(`${PATH}/errors`));
			expect(JSON.parse(sent!.body).message.length).toBeLessThanOrEqual(500);
		}
	);

	it('reads a short body whole and cuts a multi-byte character at the limit cleanly', async () => {
		const response = new Response('é'.repeat(ERROR_BODY_LIMIT_BYTES));
		const { text, cut } = await readBodyPrefix(response);
		expect(cut).toBe(true);
		expect(text).toBe('é'.repeat(ERROR_BODY_LIMIT_BYTES / 2));
		expect(await readBodyPrefix(new Response('{"message":"nope"}'))).toEqual({
			text: '{"message":"nope"}',
			cut: false
		});
	});
});

describe('account generation checkpoints', () => {
	it('drops a reply that arrives after an account change', async () => {
		signedIn();
		await backend.fake.script(`${PATH}/slow`, { status: 200, body: { mine: true } });
		// The account changes while the reply is on its way back to the page.
		const send = globalThis.fetch;
		vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
			const reply = await send(input, init);
			if (String(input).endsWith('/slow')) beginAccountChange();
			return reply;
		});
		await expect(apiRequest('/slow')).rejects.toBeInstanceOf(AccountChangedError);
		expect(await backend.fake.requests(`${PATH}/slow`)).toHaveLength(1);
	});

	it('refuses authorised requests while signed out until a sign-in completes; public ones go on', async () => {
		signedIn();
		beginAccountChange();
		await expect(apiRequest('/x')).rejects.toMatchObject({ code: 'ACCOUNT_CHANGED' });
		await backend.fake.script(`${PATH}/public`, { status: 200, body: [] });
		await expect(apiRequestData('/public', { requiresAuth: false })).resolves.toEqual([]);
		expect((await backend.fake.requests()).map((r) => r.path)).toEqual([`${PATH}/public`]);
		completeAccountChange();
		await backend.fake.script(`${PATH}/x`, { status: 200, body: { ok: 1 } });
		await expect(apiRequestData('/x')).resolves.toEqual({ ok: 1 });
	});
});
