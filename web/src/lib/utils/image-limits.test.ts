import { describe, expect, it } from 'vitest';
import { declaredImageSize, imageWithinLimits, MAX_IMAGE_BYTES } from './image-limits';

function png(width: number, height: number): Uint8Array {
	const bytes = new Uint8Array(33);
	bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
	const view = new DataView(bytes.buffer);
	view.setUint32(16, width);
	view.setUint32(20, height);
	return bytes;
}

function jpeg(width: number, height: number): Uint8Array {
	// SOI, an APP0 segment of 16 bytes, then a baseline SOF0.
	const app0 = [0xff, 0xe0, 0x00, 0x10, ...new Array(14).fill(0)];
	const sof = [0xff, 0xc0, 0x00, 0x11, 0x08, height >> 8, height & 255, width >> 8, width & 255, 3];
	return new Uint8Array([0xff, 0xd8, ...app0, ...sof, ...new Array(12).fill(0)]);
}

describe('picture size checks before decoding', () => {
	it.each([
		['PNG', png(1200, 800), { width: 1200, height: 800 }],
		['JPEG', jpeg(640, 480), { width: 640, height: 480 }],
		['text', new TextEncoder().encode('not a picture at all'), null],
		['truncated JPEG', jpeg(640, 480).subarray(0, 10), null]
	])('reads the size a %s declares', (_name, bytes, expected) => {
		expect(declaredImageSize(bytes)).toEqual(expected);
	});

	it.each([
		['an ordinary photo', png(4000, 3000), true],
		['a picture with a side over 10,000', png(12000, 100), false],
		['a picture over 40 megapixels', jpeg(9000, 9000), false],
		['a zero-sized picture', png(0, 10), false],
		['a file that is no picture', new Uint8Array([1, 2, 3, 4]), false],
		['an empty file', new Uint8Array(), false]
	])('%s → %s', (_name, bytes, expected) => {
		expect(imageWithinLimits(bytes)).toBe(expected);
	});

	it('refuses more than 20 MB whatever the header says', () => {
		const big = new Uint8Array(MAX_IMAGE_BYTES + 1);
		big.set(png(100, 100));
		expect(imageWithinLimits(big)).toBe(false);
	});
});
