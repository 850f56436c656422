import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const backend = vi.hoisted(() => ({ reportClientError: vi.fn() }));
vi.mock('$lib/frame/backend', async (original) => ({
	...(await original<typeof import('$lib/frame/backend')>()),
	reportClientError: backend.reportClientError
}));

import { WEBSITE_ORIGIN } from '$lib/config';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { compareVersions } from './version';
import { forceUpdateStore } from './force-update.svelte';
import { downloadPercent } from './install';
import ForceUpdateOverlay from './ForceUpdateOverlay.svelte';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('compareVersions', () => {
	it.each([
		['1.4.2', '1.5.0', 'older'],
		['1.5.0', '1.5', 'equal'],
		['1.4.10', '1.4.9', 'newer'],
		['1.4.9', '1.4.10', 'older'],
		['2.0', '1.99.99', 'newer'],
		['1.4.2', '1.4.2.9', 'equal'],
		['1.4.2-beta', '1.4.2', 'equal'],
		['1.4.2', '1.4.3-rc.1', 'equal'],
		['1.x.0', '1.9.0', 'equal'],
		['0.0.0', '0.0.1', 'older']
	])('%s against %s is %s', (current, minimum, order) => {
		expect(compareVersions(current, minimum)).toBe(order);
	});
});

describe('ForceUpdateOverlay', () => {
	let component: Record<string, unknown> | null = null;

	beforeEach(() => {
		installHostDouble();
		forceUpdateStore.resetForTests();
		backend.reportClientError.mockClear();
		forceUpdateStore.currentVersion = '1.4.2';
		forceUpdateStore.minVersion = '1.5.0';
		forceUpdateStore.updateRequired = true;
		component = mount(ForceUpdateOverlay, { target: document.body });
		flushSync();
	});
	afterEach(() => {
		if (component) unmount(component);
		component = null;
		document.body.replaceChildren();
		uninstallHostDouble();
	});

	const overlay = () => document.querySelector<HTMLElement>('[data-slot="force-update"]');
	const button = () => overlay()!.querySelector<HTMLButtonElement>('button')!;
	const failure = () => overlay()!.querySelector('[data-slot="force-update-failed"]')?.textContent?.trim() ?? null;

	it('covers the page with the versions and cannot be dismissed', async () => {
		expect(overlay()!.getAttribute('role')).toBe('dialog');
		expect(overlay()!.getAttribute('aria-modal')).toBe('true');
		expect(overlay()!.textContent).toContain('Update Required');
		expect(
			overlay()!.querySelector('[data-slot="force-update-versions"]')!.textContent!.replace(/\s+/g, ' ').trim()
		).toBe('Current version: 1.4.2 · Required version: 1.5.0');
		document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
		await tick();
		expect(overlay()).not.toBeNull();
	});

	it('re-enables its button when no update is found, and reports a failed install', async () => {
		mockCommand('plugin:updater|check', () => null);
		button().click();
		flushSync();
		expect(button().disabled).toBe(true);
		expect(button().textContent).toContain('Installing...');
		await settle();
		flushSync();
		expect(button().disabled).toBe(false);
		expect(failure()).toBe('Update Failed');

		mockCommand('plugin:updater|check', () => ({
			rid: 1,
			currentVersion: '1.4.2',
			version: '1.5.0',
			date: null,
			body: null,
			rawJson: {}
		}));
		mockCommand('plugin:updater|download_and_install', () => {
			throw new Error('signature check failed');
		});
		button().click();
		button().click(); // a second press while installing does nothing
		await vi.waitFor(() => expect(backend.reportClientError).toHaveBeenCalledOnce());
		expect(backend.reportClientError).toHaveBeenCalledWith(
			'Force update: desktop install failed: signature check failed',
			{
				source: 'force-update'
			}
		);
		expect(hostCalls('plugin:updater|check')).toHaveLength(2);
		flushSync();
		expect(button().disabled).toBe(false);
		expect(failure()).toBe('Update Failed');
		expect(overlay()).not.toBeNull();
	});

	it('says nothing failed before a try, and opens the website from its address', async () => {
		expect(failure()).toBeNull();
		mockCommand('plugin:opener|open_url', () => null);
		const link = overlay()!.querySelector<HTMLAnchorElement>('[data-slot="force-update-manual"] a')!;
		expect(link.textContent).toBe(new URL(WEBSITE_ORIGIN).hostname);
		link.click();
		await vi.waitFor(() => expect(hostCalls('plugin:opener|open_url')).toHaveLength(1));
		expect(hostCalls('plugin:opener|open_url')[0].args).toMatchObject({ url: WEBSITE_ORIGIN });
	});

	it('installs and restarts', async () => {
		mockCommand('plugin:updater|check', () => ({
			rid: 7,
			currentVersion: '1.4.2',
			version: '1.5.0',
			date: null,
			body: null,
			rawJson: {}
		}));
		mockCommand('plugin:updater|download_and_install', () => null);
		mockCommand('plugin:process|restart', () => null);
		button().click();
		await vi.waitFor(() => expect(hostCalls('plugin:process|restart')).toHaveLength(1));
		expect(hostCalls('plugin:updater|download_and_install')[0].args.rid).toBe(7);
	});
});

describe('download progress', () => {
	it.each([
		[0, 0, 0],
		[500, 0, 0],
		[250, 1000, 25],
		[333, 1000, 33],
		[1000, 1000, 100]
	])('%d of %d bytes is %d %%', (done, total, percent) => {
		expect(downloadPercent(done, total)).toBe(percent);
	});
});
