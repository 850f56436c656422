// Size checks for a picture the user chose, made on the file's size and its
// header before anything decodes it, so a huge or disguised file cannot
// exhaust the page's memory.

/** Larger files are refused unread. */
export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;
/** Longest side and area a picture may declare in its header. */
export const MAX_IMAGE_SIDE = 10000;
export const MAX_IMAGE_PIXELS = 40_000_000;

export interface ImageSize {
	width: number;
	height: number;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function pngSize(bytes: Uint8Array): ImageSize | null {
	if (bytes.length < 24 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
	const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	if (String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return null;
	return { width: view.getUint32(16), height: view.getUint32(20) };
}

// Start-of-frame markers of every JPEG coding (not DHT C4, JPG C8, DAC CC).
const SOF = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

function jpegSize(bytes: Uint8Array): ImageSize | null {
	if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
	let i = 2;
	while (i + 3 < bytes.length) {
		if (bytes[i] !== 0xff) return null;
		const marker = bytes[i + 1];
		if (marker === 0xff) {
			i += 1;
			continue;
		}
		if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
			i += 2;
			continue;
		}
		if (marker === 0xd9 || marker === 0xda) return null;
		const length = (bytes[i + 2] << 8) | bytes[i + 3];
		if (length < 2) return null;
		if (SOF.has(marker)) {
			if (i + 8 >= bytes.length) return null;
			return { height: (bytes[i + 5] << 8) | bytes[i + 6], width: (bytes[i + 7] << 8) | bytes[i + 8] };
		}
		i += 2 + length;
	}
	return null;
}

/** The size a PNG or JPEG declares, or null for anything else. */
export function declaredImageSize(bytes: Uint8Array): ImageSize | null {
	return pngSize(bytes) ?? jpegSize(bytes);
}

/** True when a PNG or JPEG of these bytes may be decoded. */
export function imageWithinLimits(bytes: Uint8Array): boolean {
	if (bytes.length === 0 || bytes.length > MAX_IMAGE_BYTES) return false;
	const size = declaredImageSize(bytes);
	if (!size || size.width === 0 || size.height === 0) return false;
	return size.width <= MAX_IMAGE_SIDE && size.height <= MAX_IMAGE_SIDE && size.width * size.height <= MAX_IMAGE_PIXELS;
}
