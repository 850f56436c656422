import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { savePlainVideo, saveVideoFile } from './export';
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
		expect(hostCalls('plugin:fs|copy_file')[0]!.args).toMatchObject({ fromPath: '/data/clean.mp4', toPath: '/home/u/out.mp4' });
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(0);
	});
});
