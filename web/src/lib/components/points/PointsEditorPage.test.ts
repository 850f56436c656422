import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';

const calls = vi.hoisted(() => ({
	profile: vi.fn(async (): Promise<unknown> => null),
	load: vi.fn(async (): Promise<unknown> => new Promise(() => {}))
}));
vi.mock('$lib/services/users', () => ({ getCurrentUserProfile: calls.profile }));
vi.mock('$lib/components/points/points-editor', () => ({ loadPointsEditorData: calls.load }));

import PointsEditorPage from './PointsEditorPage.svelte';

const ADMIN = { userRoles: [{ roleName: 'SuperAdmin' }] };
const settle = async () => {
	for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
	flushSync();
};

let component: Record<string, unknown> | null = null;
beforeEach(() => {
	installHostDouble();
	calls.profile.mockReset().mockResolvedValue(null);
	calls.load.mockReset().mockReturnValue(new Promise(() => {}));
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.innerHTML = '';
	uninstallHostDouble();
});

async function open(platform: string) {
	mockCommand('plugin:os|platform', () => platform);
	const target = document.body.appendChild(document.createElement('div'));
	component = mount(PointsEditorPage, { target, props: { analysisId: 'a-1' } });
	await settle();
	return target;
}

describe('PointsEditorPage', () => {
	it.each([['android'], ['ios']])('on %s says it is for the desktop and loads nothing', async (platform) => {
		const page = await open(platform);
		expect(page.textContent).toContain('The points editor is only available in the desktop app.');
		expect(calls.profile).not.toHaveBeenCalled();
		expect(calls.load).not.toHaveBeenCalled();
	});

	it.each([
		['no profile', null],
		['a plain user', { userRoles: [{ roleName: 'User' }] }]
	])('with %s says only admins may correct points', async (_, profile) => {
		calls.profile.mockResolvedValue(profile);
		const page = await open('linux');
		expect(page.textContent).toContain('Only admins can correct points.');
		expect(calls.load).not.toHaveBeenCalled();
		// No dead end: the page leads back to the analysis.
		const back = page.querySelector<HTMLAnchorElement>('a[data-action=points-back]');
		expect(back?.getAttribute('href')).toBe('/app/analyses/a-1');
		expect(back?.textContent).toBe('Back');
	});

	it('shows the spinner text while loading, then a host failure as text', async () => {
		calls.profile.mockResolvedValue(ADMIN);
		let fail: (reason: unknown) => void = () => {};
		calls.load.mockReturnValue(new Promise((_, reject) => (fail = reject)));
		const page = await open('windows');
		expect(calls.load).toHaveBeenCalledWith('a-1', expect.anything());
		expect(page.querySelector('[data-testid=points-loading]')?.textContent).toBe('Preparing the frames…');
		fail('Video download failed: HTTP 404 Not Found');
		await settle();
		expect(page.querySelector('[data-testid=points-problem]')?.textContent).toBe(
			'Video download failed: HTTP 404 Not Found'
		);
	});

	it('shows the progress of the download and of the extraction', async () => {
		calls.profile.mockResolvedValue(ADMIN);
		let report: (p: unknown) => void = () => {};
		calls.load.mockImplementation(async (...args: unknown[]) => {
			report = (args[1] as { onProgress: (p: unknown) => void }).onProgress;
			return new Promise(() => {});
		});
		const page = await open('macos');
		const text = () => page.querySelector('[data-testid=points-progress]')?.textContent;
		report({ key: 'a-1-v0', phase: 'downloading', done: 1_048_576, total: 4_194_304 });
		flushSync();
		expect(text()).toBe('Downloading the video: 1.0 of 4.0 MB (25%)');
		expect(page.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow')).toBe('25');
		report({ key: 'a-1-v0', phase: 'extracting', done: 120, total: null });
		flushSync();
		expect(text()).toBe('Extracting the frames: 120 so far');
	});
});
