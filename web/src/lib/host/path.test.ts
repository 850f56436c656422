import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appDataDir, basename, BaseDirectory, join, resolveDirectory } from './path';
import { openPath, openUrl, revealItemInDir } from './opener';
import { relaunch } from './process';
import { open } from './shell';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
});

describe('path', () => {
	it('asks for base folders by name', async () => {
		mockCommand('plugin:path|resolve_directory', (args) => `/home/u/.local/share/${args.path ?? ''}`);
		await appDataDir();
		await resolveDirectory(BaseDirectory.AppData, 'offline-data');
		expect(hostCalls('plugin:path|resolve_directory').map((c) => c.args)).toEqual([
			{ directory: 'AppData' },
			{ directory: 'AppData', path: 'offline-data' }
		]);
	});

	it('sends join parts as a list and basename with its extension, or none', async () => {
		mockCommand('plugin:path|join', () => '/a/b');
		mockCommand('plugin:path|basename', () => 'clip');
		await join('/a', 'b');
		await basename('/v/clip.mp4', '.mp4');
		await basename('/v/clip.mp4');
		expect(hostCalls('plugin:path|join')[0]!.args).toEqual({ paths: ['/a', 'b'] });
		expect(hostCalls('plugin:path|basename').map((c) => c.args)).toEqual([
			{ path: '/v/clip.mp4', ext: '.mp4' },
			{ path: '/v/clip.mp4' }
		]);
	});
});

describe('opener, launcher and process', () => {
	it('send the shapes the host reads', async () => {
		for (const cmd of ['open_url', 'open_path', 'reveal_item_in_dir']) mockCommand(`plugin:opener|${cmd}`, () => null);
		mockCommand('plugin:shell|open', () => null);
		mockCommand('plugin:process|restart', () => null);
		await openUrl(new URL('https://velmora.example/help'));
		await openPath('/data/horse-documents/a.pdf');
		await revealItemInDir('/data/a.pdf');
		await open('mailto:care@velmora.example');
		await relaunch();
		expect(hostCalls('plugin:opener|open_url')[0]!.args).toEqual({ url: 'https://velmora.example/help' });
		expect(hostCalls('plugin:opener|open_path')[0]!.args).toEqual({ path: '/data/horse-documents/a.pdf' });
		expect(hostCalls('plugin:opener|reveal_item_in_dir')[0]!.args).toEqual({ paths: ['/data/a.pdf'] });
		expect(hostCalls('plugin:shell|open')[0]!.args).toEqual({ path: 'mailto:care@velmora.example' });
		expect(hostCalls('plugin:process|restart')).toHaveLength(1);
	});
});
