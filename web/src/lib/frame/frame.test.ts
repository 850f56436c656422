import { afterEach, describe, expect, it, vi } from 'vitest';
import { handleError } from '../../hooks.client';
import { offlineMessageKey, syncErrorKey, waitingText } from './banner-texts';
import { installBodyLockWatchdog, releaseStaleBodyLock } from './body-lock-watchdog';
import { guardRedirect } from './route-guard';

// The client hooks load the test build's end-to-end hooks (and with them the
// session service) in the background; this file only needs the error handler,
// and a load still running when the file ends fails the run.
vi.mock('$lib/testing/e2e-hooks', () => ({ installE2eHooks: () => {} }));

describe('the route guard', () => {
	const NAME = { requiresUsername: true };
	const USER = { requiresUsername: false };
	it.each([
		['unauthenticated', null, '/app/horses', '/'],
		['unauthenticated', null, '/app', '/'],
		['unauthenticated', null, '/set-username', '/'],
		['unauthenticated', null, '/', null],
		['unauthenticated', null, '/signup/email', null],
		['unauthenticated', null, '/applications', null],
		['unauthenticated', null, '/resetpassword/confirm', null],
		['unauthenticated', null, '/verify-email', null],
		['unauthenticated', null, '/shared-analysis', null],
		['unauthenticated', null, '/no-such-page', null],
		['authenticated', USER, '/', '/app'],
		['authenticated', USER, '/signup', '/app'],
		['authenticated', USER, '/signup/email', '/app'],
		['authenticated', USER, '/app/horses', null],
		['authenticated', USER, '/shared-analysis', null],
		['authenticated', USER, '/resetpassword/confirm', null],
		['authenticated', NAME, '/', '/set-username'],
		['authenticated', NAME, '/app', '/set-username'],
		['authenticated', NAME, '/verify-email', '/set-username'],
		['authenticated', NAME, '/set-username', null],
		['authenticated', null, '/app', null],
		['temporarily-unavailable', USER, '/app', null],
		['temporarily-unavailable', USER, '/', '/app'],
		['temporarily-unavailable', NAME, '/app/horses', '/set-username']
	] as const)('%s, user %j, %s -> %s', (status, user, path, target) => {
		expect(guardRedirect(status, user, path)).toBe(target);
	});
});

describe('the error hook', () => {
	it('names a missing route "Not Found" and hides other errors behind "Internal Error", logging them', () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const call = (status: number, thrown: unknown) =>
			handleError({ error: thrown, status, message: 'x', event: {} as never });
		expect(call(404, new Error('Not found: /nowhere'))).toEqual({ message: 'Not Found' });
		expect(error).not.toHaveBeenCalled();
		const boom = new Error('render failed');
		expect(call(500, boom)).toEqual({ message: 'Internal Error' });
		expect(error).toHaveBeenCalledWith(expect.any(String), boom, 'x');
	});
});

describe('banner texts', () => {
	it.each([
		['no-internet', 'common.noInternetMessage'],
		['api-down', 'common.serverDownMessage'],
		['api-slow', 'common.serverSlowMessage'],
		['offline', 'common.offlineMessage'],
		[null, 'common.offlineMessage']
	] as const)('offline problem %s -> %s', (problem, key) => {
		expect(offlineMessageKey(problem)).toBe(key);
	});

	it.each([
		['VIDEO: upload failed with status 413', 'notices.videoError'],
		['SYNC_DISCARDED:403', 'sync.discardedForbidden'],
		['SYNC_DISCARDED:404', 'sync.discardedGone'],
		['SYNC_DISCARDED:', 'sync.discardedInvalid'],
		['SYNC_DISCARDED:422', 'sync.discardedInvalid'],
		['API error 503: {"error":"down"}', 'sync.serverUnavailable'],
		['Server Error 500', 'sync.serverUnavailable'],
		['failed with status599', 'sync.serverUnavailable'],
		['status 5000', 'sync.genericError'],
		['API error 404: gone', 'sync.genericError'],
		['Bad Gateway', 'sync.serverUnavailable'],
		['the gateway timeout hit', 'sync.serverUnavailable'],
		['Service Unavailable', 'sync.serverUnavailable'],
		['Something odd', 'sync.genericError'],
		[
			'The offline changes could not be saved on this device. failed to write file offline-data/sync-queue.json: No space left on device',
			'sync.diskFull'
		]
	])('sync error %j -> %s', (entry, key) => {
		expect(syncErrorKey(entry)).toBe(key);
	});

	it.each([
		[2, 1, 5, null, { key: 'notices.videosFailed', count: 2 }],
		[0, 1, 5, 2_000, { key: 'notices.videosRetry', count: 1 }],
		[0, 1, 5, 500, { key: 'notices.waiting', count: 5 }],
		[0, 0, 3, null, { key: 'notices.waiting', count: 3 }]
	])('waiting banner: failed %d, pending %d, total %d, retry at %s', (failed, pending, total, retryAt, text) => {
		expect(waitingText(failed, pending, total, retryAt, 1_000)).toEqual(text);
	});
});

describe('the body-lock watchdog', () => {
	afterEach(() => {
		vi.useRealTimers();
		document.body.replaceChildren();
		document.body.removeAttribute('style');
	});

	const lock = () => {
		document.body.style.pointerEvents = 'none';
		document.body.style.overflow = 'hidden';
		document.body.style.paddingRight = '15px';
		document.body.style.setProperty('--scrollbar-width', '15px');
	};

	it('releases a stale lock 200 ms after the body changes, or at the next key press', async () => {
		vi.useFakeTimers();
		const stop = installBodyLockWatchdog();
		lock();
		const dialog = document.createElement('div');
		dialog.setAttribute('data-slot', 'dialog-content');
		document.body.append(dialog);
		await vi.advanceTimersByTimeAsync(250);
		expect(document.body.style.pointerEvents).toBe('none'); // a dialog is open

		dialog.remove();
		await vi.advanceTimersByTimeAsync(199);
		expect(document.body.style.pointerEvents).toBe('none');
		await vi.advanceTimersByTimeAsync(1);
		expect(document.body.getAttribute('style') ?? '').toBe('');

		lock();
		document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
		expect(document.body.getAttribute('style') ?? '').toBe('');

		stop();
		lock();
		document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
		expect(document.body.style.pointerEvents).toBe('none');
	});

	it('keeps the lock under a fullscreen chart or an open menu', () => {
		for (const markup of ['<div class="chart-fullscreen"></div>', '<div role="menu" data-state="open"></div>']) {
			document.body.innerHTML = markup;
			lock();
			expect(releaseStaleBodyLock()).toBe(false);
		}
		document.body.innerHTML = '<div role="menu" data-state="closed"></div>';
		lock();
		expect(releaseStaleBodyLock()).toBe(true);
	});
});
