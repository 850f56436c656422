// The sidebar, top bar and bell mounted together in jsdom, over the real
// notification store and session stores.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installHostDouble, uninstallHostDouble } from '$lib/host/testing';
import { notificationStore } from '$lib/notifications';
import { authSessionStatus } from '$lib/services/session';
import { provideFrameServices } from './frame-services';
import { idleFrameServices, wireForTests } from '$lib/testing/wiring';
import FrameHarness from './test-fixtures/FrameHarness.svelte';

const nav = vi.hoisted(() => ({ goto: vi.fn(async (_path: string) => {}), path: '/app/horses' }));
const profile = vi.hoisted(() => ({ roles: [] as { roleName: string }[] }));
// jsdom has no ResizeObserver; the kit's scroll area asks for one.
globalThis.ResizeObserver ??= class {
	observe() {}
	unobserve() {}
	disconnect() {}
};
vi.mock('$app/navigation', () => ({ goto: nav.goto }));
vi.mock('$app/state', () => ({
	page: {
		get url() {
			return new URL(`app://localhost${nav.path}`);
		}
	}
}));
vi.mock('$lib/services/users', () => ({
	getCurrentUserProfile: vi.fn(async () => ({ userId: 'u1', userRoles: profile.roles }))
}));

let component: Record<string, unknown> | null = null;
let target: HTMLElement;

const settle = async () => {
	for (let i = 0; i < 5; i++) {
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
	}
};

async function render() {
	target = document.createElement('div');
	document.body.append(target);
	component = mount(FrameHarness, { target });
	await settle();
}

const text = (selector: string) => document.querySelector(selector)?.textContent?.trim() ?? null;

beforeEach(() => {
	wireForTests();
	const host = installHostDouble();
	host.mockCommand('plugin:os|platform', () => 'linux');
	host.mockCommand('plugin:opener|open_url', () => null);
	nav.goto.mockClear();
	nav.path = '/app/horses';
	profile.roles = [];
	vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(async () => {
	if (component) unmount(component);
	component = null;
	document.body.innerHTML = '';
	await notificationStore.resetForAccountChange();
	authSessionStatus.set('unauthenticated');
	uninstallHostDouble();
});

describe('the signed-in frame', () => {
	it.each([
		[11, '9+'],
		[9, '9'],
		[0, null]
	])('%i unread notifications show the badge %s', async (count, badge) => {
		for (let i = 0; i < count; i++) notificationStore.addInfo(`N${i}`, '');
		await render();
		expect(text('[data-testid="notification-count"]')).toBe(badge);
	});

	it('the bell lists the entries and a click opens the analysis, or the list for a failed one', async () => {
		notificationStore.notifications = [
			{
				id: 'backend_1',
				type: 'error',
				title: 'Failed',
				message: 'Too dark',
				timestamp: new Date(Date.now() - 3 * 3_600_000),
				isRead: false,
				analysisId: 'a1',
				isBackend: false
			},
			{
				id: 'backend_2',
				type: 'success',
				title: 'Ready',
				message: '',
				horseName: 'Bella',
				timestamp: new Date(),
				isRead: false,
				analysisId: 'a2',
				isBackend: false
			}
		];
		await render();
		(document.querySelector('[data-testid="notification-bell"]') as HTMLElement).click();
		await settle();
		const rows = [...document.querySelectorAll('[data-testid="notification-list"] li')];
		expect(rows.map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
			'Failed Too dark 3h ago',
			'Ready Horse: Bella Just now'
		]);
		(rows[0].querySelector('button[data-notification-open]') as HTMLElement).click();
		await settle();
		expect(nav.goto).toHaveBeenLastCalledWith('/app/analyses');
		expect(notificationStore.unreadCount).toBe(1);
		(document.querySelector('[data-testid="notification-bell"]') as HTMLElement).click();
		await settle();
		(
			document.querySelectorAll('[data-testid="notification-list"] li button[data-notification-open]')[1] as HTMLElement
		).click();
		await settle();
		expect(nav.goto).toHaveBeenLastCalledWith('/app/analyses/a2');
	});

	it('a notification row holds no control inside another; its remove button removes without opening', async () => {
		notificationStore.notifications = [
			{
				id: 'backend_1',
				type: 'success',
				title: 'Ready',
				message: '',
				timestamp: new Date(),
				isRead: false,
				analysisId: 'a1',
				isBackend: false
			}
		];
		await render();
		(document.querySelector('[data-testid="notification-bell"]') as HTMLElement).click();
		await settle();
		const row = document.querySelector('[data-testid="notification-list"] li')!;
		const controls = [...row.querySelectorAll('button, a, [role="button"], [tabindex]')];
		expect(controls.length).toBe(2);
		expect(controls.filter((c) => controls.some((other) => other !== c && other.contains(c)))).toEqual([]);
		expect(row.querySelector('[data-notification-remove]')!.getAttribute('aria-label')).toBe('Remove');
		(row.querySelector('[data-notification-remove]') as HTMLElement).click();
		await settle();
		expect(nav.goto).not.toHaveBeenCalled();
		expect(notificationStore.notifications).toEqual([]);
	});

	it('marks Horses active, shows the breadcrumb, and the Admin entry only for an administrator', async () => {
		await render();
		expect(text('[data-slot="sidebar"] a[data-active="true"]')).toBe('Horses');
		expect(text('nav[aria-label="Breadcrumb"]')?.replace(/\s+/g, ' ')).toBe('Horses Bella');
		expect(text('[data-slot="sidebar"] a[href="/app/admin"]')).toBeNull();
		unmount(component!);
		profile.roles = [{ roleName: 'SuperAdmin' }];
		await render();
		expect(text('[data-slot="sidebar"] a[href="/app/admin"]')).toBe('Admin');
	});

	it('while an analysis starts, New analysis is disabled with its spinner; the amber line shows a session that is temporarily unavailable', async () => {
		const start = $state({ analyzing: true });
		provideFrameServices({ ...idleFrameServices(), analyzing: () => start.analyzing });
		authSessionStatus.set('temporarily-unavailable');
		await render();
		const button = document.querySelector<HTMLButtonElement>('[data-testid="new-analysis"]')!;
		expect(button.disabled).toBe(true);
		expect(button.textContent?.trim()).toBe('Analyzing video...');
		expect(text('p[role="status"]')).toBe(
			'Connection temporarily unavailable. Your saved session will reconnect automatically.'
		);
		start.analyzing = false;
		authSessionStatus.set('authenticated');
		await settle();
		expect(button.disabled).toBe(false);
		expect(text('p[role="status"]')).toBeNull();
	});

	it('Add files preselects the horse of a detail page; New analysis asks whether the user may start', async () => {
		const openDocumentUpload = vi.fn();
		const checkCanStartNewAnalysis = vi.fn(async () => 'busy' as const);
		provideFrameServices({ ...idleFrameServices(), openDocumentUpload, checkCanStartNewAnalysis });
		nav.path = '/app/horses/3f2504e0-4f89-11d3-9a0c-0305e82c3301';
		await render();
		(document.querySelector('button[aria-label="Add files"]') as HTMLElement).click();
		expect(openDocumentUpload).toHaveBeenCalledWith('3f2504e0-4f89-11d3-9a0c-0305e82c3301');
		(document.querySelector('[data-testid="new-analysis"]') as HTMLElement).click();
		await settle();
		expect(checkCanStartNewAnalysis).toHaveBeenCalledOnce();
		expect(nav.goto).not.toHaveBeenCalled();
	});
});
