import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { resetAccountGenerationForTests } from '$lib/account/account-generation';
import { hostApiRequest } from './host-request';
import { isRequestTimeout, PAGE_REQUEST_LIMIT_MS, RequestTimeoutError, withRequestLimit } from './request-limit';

beforeEach(() => {
	vi.useFakeTimers();
	resetAccountGenerationForTests();
	installHostDouble();
});

afterEach(() => {
	uninstallHostDouble();
	vi.useRealTimers();
});

describe('the page request limit', () => {
	it('is tens of seconds, not the host’s minutes', () => {
		expect(PAGE_REQUEST_LIMIT_MS).toBeGreaterThanOrEqual(10_000);
		expect(PAGE_REQUEST_LIMIT_MS).toBeLessThanOrEqual(60_000);
	});

	it('aborts the work at the limit and names the timeout; earlier outcomes pass unchanged', async () => {
		let seen: AbortSignal | undefined;
		const held = withRequestLimit((signal) => {
			seen = signal;
			return new Promise(() => {});
		});
		const outcome = held.catch((e: unknown) => e);
		await vi.advanceTimersByTimeAsync(PAGE_REQUEST_LIMIT_MS - 1);
		expect(seen?.aborted).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		const error = await outcome;
		expect(isRequestTimeout(error)).toBe(true);
		expect((error as Error).message).toBe('The server took too long to answer. Please try again.');
		expect(seen?.aborted).toBe(true);

		await expect(withRequestLimit(async () => 'ok')).resolves.toBe('ok');
		await expect(withRequestLimit(async () => Promise.reject(new Error('refused')))).rejects.toThrow('refused');
		expect(vi.getTimerCount()).toBe(0);
	});

	it('ends a host request the back end holds', async () => {
		mockCommand('host_api_request', () => new Promise(() => {}));
		const outcome = hostApiRequest('/analyses/a1', { requiresAuth: false }).catch((e: unknown) => e);
		await vi.advanceTimersByTimeAsync(PAGE_REQUEST_LIMIT_MS);
		expect(await outcome).toBeInstanceOf(RequestTimeoutError);
	});
});
