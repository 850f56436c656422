// The fallback copy of a video the page holds only as a web-view file object:
// written into the app data folder in slices, one slice in memory at a time.
import { create, remove, BaseDirectory } from '$lib/host/fs';
import { VIDEO_WRITE_SLICE_BYTES } from './upload-errors';

/** What `enqueueVideo` reads of a web-view file. */
export interface BrowserVideoFile {
	name: string;
	size: number;
	slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/**
 * Writes a web-view file below the app data folder in slices of 4 MiB, one
 * slice in memory at a time. A fallback only: videos the host can name by path
 * go through `enqueueVideoPath`. Leaves no partial file behind.
 */
export async function writeBrowserFileToAppData(file: BrowserVideoFile, relativePath: string): Promise<void> {
	const handle = await create(relativePath, { baseDir: BaseDirectory.AppData });
	let failure: unknown = null;
	try {
		for (let offset = 0; offset < file.size; offset += VIDEO_WRITE_SLICE_BYTES) {
			const end = Math.min(offset + VIDEO_WRITE_SLICE_BYTES, file.size);
			const bytes = new Uint8Array(await file.slice(offset, end).arrayBuffer());
			const written = await handle.write(bytes);
			if (written < bytes.byteLength)
				throw new Error(`Incomplete local video write: ${written}/${bytes.byteLength} bytes`);
		}
	} catch (error) {
		failure = error;
	}
	try {
		await handle.close();
	} catch (error) {
		failure ??= error;
	}
	if (failure !== null) {
		await remove(relativePath, { baseDir: BaseDirectory.AppData }).catch(() => {});
		throw failure;
	}
}
