import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { chooseVideoTarget, savePlainVideo, saveVideoFile } from './export';
import { mediaSrcForPath } from '$lib/host/media';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';

const MEDIA = 'http://127.0.0.1:40123/00112233445566778899aabbccddeeff';

beforeEach(() => installHostDouble());
afterEach(() => uninstallHostDouble());

describe('saving a video', () => {
	it('asks where with one "Video" filter of the name’s extension, writes there, and reports a cancel as false', async () => {
		const answers: (string | null)[] = ['/home/u/velmora_20260317_0945.webm', null];
		mockCommand('plugin:dialog|save', () => answers.shift());
		mockCommand('plugin:fs|write_file', () => null);
		const blob = new Blob([new Uint8Array([1, 2, 3])], { type: 'video/webm' });
		expect(await saveVideoFile(blob, 'velmora_20260317_0945.webm', 'video/webm', 'Download video')).toBe(true);
		expect(hostCalls('plugin:dialog|save')[0]!.args).toEqual({
			title: 'Download video',
			defaultPath: 'velmora_20260317_0945.webm',
			filters: [{ name: 'Video', extensions: ['webm'] }]
		});
		expect(Array.from(hostCalls('plugin:fs|write_file')[0]!.bytes!)).toEqual([1, 2, 3]);
		expect(await saveVideoFile(blob, 'v.webm', 'video/webm', 'Download video')).toBe(false);
		expect(hostCalls('plugin:fs|write_file')).toHaveLength(1);
	});

	it('has the host copy a streamed local video instead of reading it into the page', async () => {
		mockCommand('media_url_for_path', () => MEDIA);
		mockCommand('plugin:dialog|save', () => '/home/u/out.mp4');
		mockCommand('plugin:fs|copy_file', () => null);
		const { src } = await mediaSrcForPath('/data/clean.mp4');
		expect(await savePlainVideo(src, 'velmora_20260317_0945.mp4', 'Download video')).toBe(true);
		expect(hostCalls('plugin:fs|copy_file')[0]!.args).toMatchObject({
			fromPath: '/data/clean.mp4',
			toPath: '/home/u/out.mp4'
		});
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(0);
	});
});

describe('where the save dialog opens', () => {
	it.each([
		['an exported overlay video', () => chooseVideoTarget('velmora_20260317_0945.webm', 'Download video')],
		[
			'a plain video',
			() => saveVideoFile(new Blob([new Uint8Array([1])]), 'velmora_20260317_0945.webm', 'video/webm', 'Download video')
		]
	])('%s: in the user’s Downloads folder, not the working folder', async (_name, save) => {
		mockCommand('plugin:path|resolve_directory', () => '/home/u/Downloads');
		mockCommand('plugin:path|join', (args) => (args as { paths: string[] }).paths.join('/'));
		mockCommand('plugin:dialog|save', () => null);
		await save();
		expect(hostCalls('plugin:dialog|save')[0]!.args).toMatchObject({
			defaultPath: '/home/u/Downloads/velmora_20260317_0945.webm'
		});
	});

	it('asks before the export and writes the chosen file without asking again', async () => {
		mockCommand('plugin:dialog|save', () => '/home/u/Videos/mine.webm');
		mockCommand('plugin:fs|write_file', () => null);
		const target = await chooseVideoTarget('v.webm', 'Download video');
		expect(target).toBe('/home/u/Videos/mine.webm');
		expect(
			await saveVideoFile(new Blob([new Uint8Array([7])]), 'v.webm', 'video/webm', 'Download video', target!)
		).toBe(true);
		expect(hostCalls('plugin:dialog|save')).toHaveLength(1);
		expect(hostCalls('plugin:fs|write_file')[0]!.args).toMatchObject({ path: '/home/u/Videos/mine.webm' });
	});
});
