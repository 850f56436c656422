// A chosen photo made small enough to travel inside the message: decoded,
// scaled to at most 1536 pixels on its longer side, drawn on white (a
// transparent PNG would turn black as a JPEG) and encoded as a JPEG data URL.
import { PHOTO_QUALITY, scaledSize } from './chat-rules';

function readAsDataUrl(file: Blob): Promise<string> {
	return new Promise((resolve, reject) => {
		const reader = new FileReader();
		reader.onload = () =>
			typeof reader.result === 'string'
				? resolve(reader.result)
				: reject(new Error('Unable to decode the selected image.'));
		reader.onerror = () => reject(new Error('Unable to decode the selected image.'));
		reader.readAsDataURL(file);
	});
}

function decode(src: string): Promise<HTMLImageElement> {
	return new Promise((resolve, reject) => {
		const image = new Image();
		image.onload = () => resolve(image);
		image.onerror = () => reject(new Error('Unable to decode the selected image.'));
		image.src = src;
	});
}

export async function prepareChatPhoto(file: Blob): Promise<string> {
	const image = await decode(await readAsDataUrl(file));
	if (!image.naturalWidth || !image.naturalHeight) throw new Error('Unable to decode the selected image.');
	const size = scaledSize(image.naturalWidth, image.naturalHeight);
	const canvas = document.createElement('canvas');
	canvas.width = size.width;
	canvas.height = size.height;
	const context = canvas.getContext('2d');
	if (!context) throw new Error('Unable to prepare the selected image.');
	context.fillStyle = '#ffffff';
	context.fillRect(0, 0, size.width, size.height);
	context.drawImage(image, 0, 0, size.width, size.height);
	const url = canvas.toDataURL('image/jpeg', PHOTO_QUALITY);
	if (!url.startsWith('data:image/jpeg')) throw new Error('Unable to prepare the selected image.');
	return url;
}
