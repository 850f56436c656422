import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostDouble, uninstallHostDouble, type HostDouble } from '$lib/host/testing';
import { navigateToActionUrl } from './navigate';

const goto = vi.hoisted(() => vi.fn(async (_path: string) => {}));
vi.mock('$app/navigation', () => ({ goto }));

let host: HostDouble;
let opened: string[];

beforeEach(() => {
	host = installHostDouble();
	opened = [];
	host.mockCommand('plugin:opener|open_url', ({ url }) => void opened.push(url));
	goto.mockClear();
});

afterEach(() => uninstallHostDouble());

describe('navigateToActionUrl', () => {
	it.each([
		['https://www.velmora.app/blog/x', ['https://www.velmora.app/blog/x'], []],
		['HTTP://Example.com/a', ['HTTP://Example.com/a'], []],
		['/app/analyses/a1', [], ['/app/analyses/a1']],
		['', [], []],
		[null, [], []]
	])('%s: opener %j, in-app %j', async (url, viaOpener, inApp) => {
		await navigateToActionUrl(url);
		expect(opened).toEqual(viaOpener);
		expect(goto.mock.calls.map(([p]) => p)).toEqual(inApp);
	});

	it('falls back to a new window when the opener refuses', async () => {
		host.mockCommand('plugin:opener|open_url', () => {
			throw 'Not allowed to open url https://example.com/';
		});
		const open = vi.spyOn(window, 'open').mockImplementation(() => null);
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		await navigateToActionUrl('https://example.com/');
		expect(open).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener');
	});
});
