// The profile picture's file work: reading a chosen picture within the size
// limits, and turning the cropper's view into the 400×400 PNG that is uploaded.
import { readFile, stat } from '$lib/host/fs';
import { imageWithinLimits, MAX_IMAGE_BYTES } from '$lib/utils/image-limits';

export const PROFILE_IMAGE_SIZE = 400;
export const IMAGE_FILTER = { name: 'Image', extensions: ['png', 'jpeg', 'jpg'] };

/** A chosen file refused for what it is (over 20 MB, not a PNG or JPEG within the limits): another one may do. */
export class PictureRefusedError extends Error {}

/**
 * The chosen file as an image blob (declared JPEG whatever the file is; the web
 * view sniffs the real type). Refused unread when the file is over 20 MB, and
 * undecoded when its header is not a PNG or JPEG within the size limits.
 */
export async function readChosenPicture(path: string): Promise<Blob> {
	const info = await stat(path);
	if (info.size > MAX_IMAGE_BYTES) throw new PictureRefusedError(`The picture is larger than ${MAX_IMAGE_BYTES} bytes`);
	const bytes = await readFile(path);
	if (!imageWithinLimits(bytes))
		throw new PictureRefusedError('The picture is not a PNG or JPEG within the size limits');
	return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' });
}

/** The crop drawn on a transparent 400×400 canvas and encoded as PNG. */
export async function cropToPng(crop: HTMLCanvasElement, name: string): Promise<File> {
	const out = document.createElement('canvas');
	out.width = PROFILE_IMAGE_SIZE;
	out.height = PROFILE_IMAGE_SIZE;
	const context = out.getContext('2d');
	if (!context) throw new Error('No 2D canvas context');
	context.fillStyle = '#FFFFFF00';
	context.fillRect(0, 0, PROFILE_IMAGE_SIZE, PROFILE_IMAGE_SIZE);
	context.drawImage(crop, 0, 0, PROFILE_IMAGE_SIZE, PROFILE_IMAGE_SIZE);
	const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, 'image/png'));
	if (!blob) throw new Error('The picture could not be encoded');
	return new File([blob], name, { type: 'image/png' });
}
