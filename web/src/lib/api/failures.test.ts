import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostDouble, mockCommand, uninstallHostDouble, type HostCall } from '$lib/host/testing';
import { AccountChangedError } from '$lib/account/account-generation';
import { EmailVerificationError } from '$lib/services/session/errors';
import { ApiClientError } from './client';
import { reportClientError, resetErrorReporterForTests } from './error-reporter';
import { NetworkError, UserFacingError, isNetworkFailure, userMessageFor } from './failures';
import { parseHostError } from './host-request';
import { wireForTests } from '$lib/testing/wiring';

const NETWORK = 'Network error. Please check your connection.';
const FALLBACK = 'Failed to create account. Please try again.';
const apiError = (message: string) =>
	new ApiClientError(message, { status: 409, statusText: 'Conflict', body: { error: message } });

describe('what a screen shows for a failure', () => {
	beforeEach(() => {
		wireForTests();
		resetErrorReporterForTests();
		installHostDouble();
		mockCommand('plugin:os|platform', () => 'linux');
		vi.spyOn(console, 'error').mockImplementation(() => {});
	});
	afterEach(() => {
		uninstallHostDouble();
		vi.restoreAllMocks();
	});

	it.each([
		[
			'a transport failure',
			new NetworkError('error sending request for url (http://localhost:7071/api/x): Connection refused'),
			NETWORK,
			false
		],
		[
			'the host found no reply',
			parseHostError("API request failed: Failed to connect to localhost port 7071: Couldn't connect to server"),
			NETWORK,
			false
		],
		['the API error shape', apiError('This username is already taken.'), 'This username is already taken.', false],
		[
			'a back-end JSON through the host',
			parseHostError('API error 404: {"error":"Horse not found"}'),
			'Horse not found',
			false
		],
		[
			'a sign-in sentence of the host',
			parseHostError('AUTH_REQUIRED: Authentication required'),
			'Authentication required',
			false
		],
		['our own refusal', new UserFacingError('Invalid email or password.'), 'Invalid email or password.', false],
		['an unverified e-mail', new EmailVerificationError('Verify first', 'a@x.io'), 'Verify first', false],
		['an account change', new AccountChangedError(), 'The account changed while the request was running.', false],
		[
			'a host argument text',
			'invalid args `request` for command `store_auth_tokens`: missing field `token`',
			FALLBACK,
			true
		],
		[
			'a host text mapped without shape',
			parseHostError('Video file not found at /home/anna/v.mp4: gone'),
			FALLBACK,
			true
		],
		['a developer error', new TypeError("Cannot read properties of undefined (reading 'token')"), FALLBACK, true],
		[
			'a parse failure of a good reply',
			new Error('Response parsing failed: Server returned non-JSON response: OK...'),
			FALLBACK,
			true
		],
		['nothing useful at all', { odd: 1 }, FALLBACK, true]
	])('%s', async (_name, error, shown, reported) => {
		const reports: string[] = [];
		mockCommand('plugin:http|fetch', (args: { url?: string }, call: HostCall) => {
			if (String(args?.url).endsWith('/errors')) reports.push(JSON.parse(new TextDecoder().decode(call.bytes)).message);
			return Promise.reject('not sent in this suite');
		});
		expect(userMessageFor(error, FALLBACK)).toBe(shown);
		// The reporter starts a report at once and drops any other while one is on
		// its way: the marker goes out only when the failure started no report.
		await reportClientError('marker');
		if (reported) {
			await vi.waitFor(() => expect(reports).toHaveLength(1));
			expect(reports[0]).not.toBe('marker');
		} else {
			expect(reports).toEqual(['marker']);
		}
	});

	it('tells network failures apart, however they came', () => {
		expect(isNetworkFailure(new NetworkError('x'))).toBe(true);
		expect(isNetworkFailure(parseHostError('AUTH_TRANSIENT: Token refresh request failed: Timeout was reached'))).toBe(
			true
		);
		expect(isNetworkFailure(parseHostError('AUTH_TRANSIENT: Token refresh failed with status 503: down'))).toBe(false);
		expect(isNetworkFailure(apiError('x'))).toBe(false);
	});
});
