import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachLocalVideo, localPathForMediaSrc, mediaSrcForPath, videoBlobType } from './media';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

const MEDIA = 'http://127.0.0.1:40123/0123456789abcdef0123456789abcdef';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
	vi.restoreAllMocks();
});

describe('mediaSrcForPath', () => {
	it('plays the media server address without reading the file', async () => {
		mockCommand('media_url_for_path', () => MEDIA);
		const source = await mediaSrcForPath('/home/u/ride.mov');
		expect(source).toMatchObject({ src: MEDIA, streamed: true });
		expect(hostCalls('media_url_for_path')[0]!.args).toEqual({ path: '/home/u/ride.mov' });
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(0);
		// The address leads back to its file (for saving it without reading it into the page).
		expect(localPathForMediaSrc(MEDIA)).toBe('/home/u/ride.mov');
		expect(localPathForMediaSrc('blob:app://localhost/1')).toBeUndefined();
	});

	it('passes a refused path on and makes no copy of it', async () => {
		mockCommand('media_url_for_path', () => {
			throw "Input path is not a file the user chose or one in the app's folders";
		});
		await expect(mediaSrcForPath('/etc/passwd')).rejects.toBe(
			"Input path is not a file the user chose or one in the app's folders"
		);
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(0);
	});

	it('falls back to a blob of the right type only when the server cannot serve', async () => {
		mockCommand('media_url_for_path', () => {
			throw 'media server: bind: Address already in use';
		});
		const qt = new Uint8Array([0, 0, 0, 20, ...new TextEncoder().encode('ftypqt  '), 0, 0]);
		mockCommand('plugin:fs|stat', () => ({ isFile: true, isDirectory: false, isSymlink: false, size: qt.length }));
		mockCommand('plugin:fs|read_file', () => qt.buffer);
		const made: Blob[] = [];
		vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
			made.push(b as Blob);
			return 'blob:app://localhost/1';
		});
		const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
		const source = await mediaSrcForPath('/data/clip.mp4');
		expect(source).toMatchObject({ src: 'blob:app://localhost/1', streamed: false });
		expect(made[0]!.type).toBe('video/quicktime');
		source.release();
		expect(revoke).toHaveBeenCalledWith('blob:app://localhost/1');
	});

	it('loads the element with CORS so its frames stay readable', async () => {
		mockCommand('media_url_for_path', () => MEDIA);
		const video = document.createElement('video');
		await attachLocalVideo(video, '/data/clip.mp4');
		expect(video.crossOrigin).toBe('anonymous');
		expect(video.src).toBe(MEDIA);
	});
});

describe('videoBlobType', () => {
	const bytes = (brand: string) => new Uint8Array([0, 0, 0, 20, ...new TextEncoder().encode(brand)]);
	it.each([
		['a QuickTime brand', '/v/clip.mp4', bytes('ftypqt  '), 'video/quicktime'],
		['a .MOV name', '/v/CLIP.MOV', bytes('ftypisom'), 'video/quicktime'],
		['WebM', '/v/clip.webm', new Uint8Array([0x1a, 0x45, 0xdf, 0xa3]), 'video/webm'],
		['anything else', '/v/clip.mp4', bytes('ftypisom'), 'video/mp4']
	])('%s', (_name, path, first, type) => {
		expect(videoBlobType(path, first)).toBe(type);
	});
});
