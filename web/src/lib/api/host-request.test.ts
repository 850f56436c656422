import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import {
	AccountChangedError,
	beginAccountChange,
	resetAccountGenerationForTests
} from '$lib/account/account-generation';
import { hostApiRequest, hostErrorToApiError, hostUploadAnalysisVideo, parseHostError } from './host-request';

const NETWORK = 'Network error. Please check your connection.';

describe('host error mapping', () => {
	const page = '<html><body>Bad gateway</body></html>';
	it.each([
		[
			'an API error with a JSON object',
			'API error 404: {"error":"Horse not found"}',
			{ message: 'Horse not found', status: 404, data: { error: 'Horse not found' }, userFacing: true }
		],
		[
			'a JSON message wins over error',
			'API error 409: {"message":"Taken","error":"x"}',
			{ message: 'Taken', status: 409, data: { message: 'Taken', error: 'x' } }
		],
		[
			'JSON without message or error',
			'API error 400: [1,2]',
			{ message: 'API error 400: [1,2]', status: 400, data: [1, 2] }
		],
		['JSON null is no data', 'API error 500: null', { message: 'API error 500: null', status: 500, data: undefined }],
		[
			'a sign-in requirement',
			'AUTH_REQUIRED: Authentication required',
			{ message: 'Authentication required', status: undefined, code: 'AUTH_REQUIRED' }
		],
		[
			'a transient refresh failure',
			'AUTH_TRANSIENT: Token refresh failed with status 503: down',
			{ message: 'Token refresh failed with status 503: down', status: 503, code: 'AUTH_TRANSIENT' }
		],
		[
			'an ended session',
			'AUTH_SESSION_EXPIRED: Session expired. Please log in again.',
			{ message: 'Session expired. Please log in again.', code: 'AUTH_SESSION_EXPIRED' }
		],
		['a page as reply', `API error 502: ${page}`, { message: 'Server error 502', status: 502 }],
		['a long text without status', `Upload failed: ${'x'.repeat(301)}`, { message: 'Server error', status: undefined }],
		[
			'a request that got no reply',
			"API request failed: Failed to connect to localhost port 7071 after 0 ms: Couldn't connect to server",
			{ message: NETWORK, status: undefined, networkFailure: true, userFacing: true }
		],
		[
			'a refresh that got no reply',
			'AUTH_TRANSIENT: Token refresh request failed: Timeout was reached',
			{ message: NETWORK, code: 'AUTH_TRANSIENT', networkFailure: true, userFacing: true }
		],
		[
			'a host argument text is not for the user',
			'invalid args `request` for command `store_auth_tokens`: missing field `token`',
			{ networkFailure: undefined, userFacing: undefined }
		],
		['no colon at all', 'Invalid HTTP method', { message: 'Invalid HTTP method', status: undefined, data: undefined }],
		['upload status text', 'Block upload failed with status 403: denied', { message: 'denied', status: 403 }]
	])('%s', (_name, text, expected) => {
		const error = parseHostError(text);
		expect(error).toBeInstanceOf(Error);
		for (const [key, value] of Object.entries(expected)) {
			if (value === undefined) expect((error as unknown as Record<string, unknown>)[key]).toBeUndefined();
			else expect((error as unknown as Record<string, unknown>)[key]).toEqual(value);
		}
		expect(error.hostText).toBe(text);
	});

	it('is one mapping under every name', () => {
		expect(hostErrorToApiError).toBe(parseHostError);
	});
});

describe('hostApiRequest', () => {
	beforeEach(() => {
		resetAccountGenerationForTests();
		installHostDouble();
	});
	afterEach(() => uninstallHostDouble());

	it('sends the request record with the API base and the defaults', async () => {
		mockCommand('host_api_request', () => ({ ok: true }));
		await expect(hostApiRequest('/analyses/1')).resolves.toEqual({ ok: true });
		await hostApiRequest('/sync', { method: 'POST', body: { a: 1 }, requiresAuth: false });
		expect(hostCalls('host_api_request').map((c) => c.args)).toEqual([
			{ request: { apiBaseUrl: API_BASE, endpoint: '/analyses/1', method: 'GET', body: null, requiresAuth: true } },
			{ request: { apiBaseUrl: API_BASE, endpoint: '/sync', method: 'POST', body: { a: 1 }, requiresAuth: false } }
		]);
	});

	it('refuses a stored endpoint that climbs out of its path, before the host sees it', async () => {
		mockCommand('host_api_request', () => ({ ok: true }));
		// A queued change whose id a hostile reply replaced: "/horses/<id>" became another endpoint.
		for (const endpoint of ['/horses/../users/me', '/horses/%2e%2e/users/me', '/horses/./1']) {
			await expect(hostApiRequest(endpoint, { method: 'PUT', body: {} })).rejects.toThrow('Invalid identifier');
		}
		expect(hostCalls('host_api_request')).toEqual([]);
	});

	it('maps a host failure text and drops a result that arrives after an account change', async () => {
		mockCommand('host_api_request', () => Promise.reject('API error 404: {"error":"nope"}'));
		await expect(hostApiRequest('/x')).rejects.toMatchObject({ message: 'nope', status: 404 });

		const answers: ((value: unknown) => void)[] = [];
		mockCommand('host_api_request', () => new Promise((resolve) => answers.push(resolve)));
		const pending = hostApiRequest('/x');
		const publicOne = hostApiRequest('/y', { requiresAuth: false });
		await vi.waitFor(() => expect(answers).toHaveLength(2));
		beginAccountChange();
		answers[0]!({ late: true });
		await expect(pending).rejects.toBeInstanceOf(AccountChangedError);
		await expect(hostApiRequest('/z')).rejects.toBeInstanceOf(AccountChangedError);
		answers[1]!({ public: true });
		await expect(publicOne).resolves.toEqual({ public: true });
	});

	it('hands an upload item to the host by its fields', async () => {
		mockCommand('host_upload_analysis_video', () => Promise.reject('Video file is empty (0 bytes): /v.mp4'));
		const item = {
			id: 'upload_1_abc',
			localVideoPath: '/v.mp4',
			fileName: 'v.mp4',
			horseId: 'h1',
			direction: 'left',
			gait: 'trot',
			fps: 30
		};
		await expect(hostUploadAnalysisVideo(item)).rejects.toMatchObject({ message: '/v.mp4' });
		expect(hostCalls('host_upload_analysis_video')[0]!.args).toEqual({
			request: {
				apiBaseUrl: API_BASE,
				localVideoPath: '/v.mp4',
				fileName: 'v.mp4',
				clientUploadId: 'upload_1_abc',
				horseId: 'h1',
				direction: 'left',
				gait: 'trot',
				fps: 30
			}
		});
	});
});
