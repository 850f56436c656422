// The settings page's clearing of local data: it asks first when something is
// still waiting to be sent, and then clears everything but the session.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { installHostDouble, uninstallHostDouble } from '$lib/host/testing';
import { appPreferences } from '$lib/services/signed-in-links';
import { countUnsentItems, formatMegabytes, provideCacheCoordinator, OUTBOX_KEYS } from '$lib/services/local-data';
import { provideVideoQueue, type VideoUploadQueue } from '$lib/services/upload-queue-contract';
import SettingsPage from './SettingsPage.svelte';
import { emptyVideoQueue, wireForTests } from '$lib/testing/wiring';

let instance: Record<string, unknown> | null = null;
let clearAll: ReturnType<typeof vi.fn>;
let reset: ReturnType<typeof vi.fn>;
let reload: ReturnType<typeof vi.fn<() => void>>;

Object.assign(Element.prototype, {
	hasPointerCapture: () => false,
	setPointerCapture: () => {},
	releasePointerCapture: () => {}
});

function queueOf(statuses: string[]): VideoUploadQueue {
	const items = statuses.map((status, i) => ({ id: `v${i}`, status }));
	return {
		init: async () => {},
		subscribe: (listener) => {
			listener(items as never);
			return () => {};
		},
		getQueue: () => items as never,
		isUploading: false,
		processQueue: async () => ({ uploaded: 0, retryScheduled: 0, permanentlyFailed: 0, errors: [], nextRetryAt: null }),
		removePermanentFailures: async () => {},
		suspend: () => {},
		activateForUser: async () => {}
	};
}

async function settle(): Promise<void> {
	for (let i = 0; i < 10; i++) {
		await Promise.resolve();
		await tick();
	}
	flushSync();
}

async function render(): Promise<HTMLElement> {
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(SettingsPage, { target, props: { reload } });
	await settle();
	return target;
}

const clearButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('[data-slot="clear-cache"]')!;
const dialog = () => document.querySelector('[data-testid="unsent-items-dialog"]');

beforeEach(() => {
	wireForTests();
	const host = installHostDouble();
	// No change queue file on this device.
	host.mockFallback(() => {
		throw 'not available here';
	});
	clearAll = vi.fn(async () => {});
	reset = vi.fn(async () => {});
	reload = vi.fn<() => void>();
	vi.spyOn(appPreferences, 'reset').mockImplementation(reset as never);
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	provideCacheCoordinator({
		clearAll: clearAll as never,
		getStats: async () => ({ disk: { total: 157286400, budget: 524288000 } })
	});
	localStorage.clear();
	sessionStorage.clear();
	localStorage.setItem('velmora_user', '{"userId":"u1"}');
	localStorage.setItem('velmora-language', 'it');
	sessionStorage.setItem('s', '1');
});

afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.replaceChildren();
	provideVideoQueue(emptyVideoQueue());
	uninstallHostDouble();
	vi.useRealTimers();
});

describe('the settings page', () => {
	it('shows the disk use of the caches against the budget', async () => {
		const root = await render();
		expect(root.querySelector('[data-slot="disk-usage"]')?.textContent).toBe('150 MB / 500 MB');
		expect(formatMegabytes(1572864 * 1.05, 'de')).toBe('1,6 MB');
	});

	it('clears at once when nothing waits, keeps only the session and reloads 1.5 s later', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout'] });
		const root = await render();
		clearButton(root).click();
		await settle();
		expect(dialog()).toBeNull();
		expect(clearAll).toHaveBeenCalledOnce();
		expect(reset).toHaveBeenCalledOnce();
		expect(Object.keys(localStorage)).toEqual(['velmora_user']);
		expect(sessionStorage.length).toBe(0);
		expect(root.querySelector('[data-slot="disk-usage"]')?.textContent).toBe('0 MB / 500 MB');
		vi.advanceTimersByTime(1499);
		expect(reload).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		expect(reload).toHaveBeenCalledOnce();
	});

	it.each([
		['a report in an outbox', () => localStorage.setItem(OUTBOX_KEYS[1], JSON.stringify([{ score: 3 }]))],
		['a video waiting for a retry', () => provideVideoQueue(queueOf(['retry_wait', 'failed_permanent']))]
	])('asks first when %s waits to be sent, and clears nothing on cancel', async (_name, seed) => {
		seed();
		const root = await render();
		clearButton(root).click();
		await settle();
		expect(dialog()?.textContent).toContain('Waiting to be sent: 1 ');
		expect(clearAll).not.toHaveBeenCalled();
		[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Cancel')!.click();
		await settle();
		expect(dialog()?.getAttribute('data-state') ?? 'closed').toBe('closed');
		expect(clearAll).not.toHaveBeenCalled();
		expect(localStorage.getItem('velmora-language')).toBe('it');
	});

	it('clears after the user confirms', async () => {
		localStorage.setItem(OUTBOX_KEYS[0], JSON.stringify([{}, {}]));
		const root = await render();
		clearButton(root).click();
		await settle();
		[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Clear anyway')!.click();
		await settle();
		expect(clearAll).toHaveBeenCalledOnce();
		expect(Object.keys(localStorage)).toEqual(['velmora_user']);
	});

	it('reports a failed clearing without reloading', async () => {
		clearAll.mockRejectedValueOnce(new Error('disk'));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		vi.useFakeTimers({ toFake: ['setTimeout'] });
		const root = await render();
		clearButton(root).click();
		await settle();
		vi.advanceTimersByTime(5000);
		expect(reload).not.toHaveBeenCalled();
		expect(localStorage.getItem('velmora-language')).toBe('it');
	});
});

describe('countUnsentItems', () => {
	it('counts outbox entries and videos still to send, not videos failed for good', async () => {
		localStorage.setItem(OUTBOX_KEYS[0], JSON.stringify([1, 2]));
		localStorage.setItem(OUTBOX_KEYS[2], 'not json');
		provideVideoQueue(queueOf(['queued', 'uploading', 'failed_permanent']));
		expect(await countUnsentItems()).toEqual({ changes: 0, videos: 2, reports: 2, total: 4 });
	});
});
