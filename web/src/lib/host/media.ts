// Local videos for the page's <video>: WebKitGTK's media stack loads no custom
// scheme, so the host streams the file from its loopback media server (with
// seeking) and this module hands out that address. Only where the server
// itself cannot serve does the file come into page memory as a blob.
import { invoke } from './core';
import { readFile } from './fs';

/** A playable address for one local video; `release` frees a blob copy (a no-op otherwise). */
export interface LocalVideoSource {
	src: string;
	/** True when the web view streams it from disk; false for the in-memory fallback. */
	streamed: boolean;
	release(): void;
}

/** Failures of the media server itself (it could not listen, no thread): the only ones with a fallback. */
const SERVER_FAULT = 'media server:';

// The file behind each streamed address: the page's own fetch may not read the
// media server, so whoever needs the bytes (saving the plain video) asks the
// host for the file instead.
const pathsBySrc = new Map<string, string>();

/** The local file a streamed address of `mediaSrcForPath` plays, if it is one. */
export function localPathForMediaSrc(src: string): string | undefined {
	return pathsBySrc.get(src);
}

/** "video/quicktime" for a QuickTime file (brand "qt  " or a .mov name), else "video/mp4" or "video/webm". */
export function videoBlobType(path: string, firstBytes: Uint8Array): string {
	const brand = String.fromCharCode(...firstBytes.subarray(4, 12));
	if (brand === 'ftypqt  ' || /\.mov$/i.test(path)) return 'video/quicktime';
	if (/\.webm$/i.test(path)) return 'video/webm';
	return 'video/mp4';
}

/**
 * The address under which the web view plays the file at `path`. A path the
 * host refuses (not picked by the user nor in the app's folders, not a video)
 * rejects with the host's text; the blob copy is made only when the media
 * server cannot serve at all, and never with `blobFallback: false`.
 */
export async function mediaSrcForPath(
	path: string,
	options: { blobFallback?: boolean } = {}
): Promise<LocalVideoSource> {
	try {
		const src = await invoke<string>('media_url_for_path', { path });
		pathsBySrc.set(src, path);
		return { src, streamed: true, release: () => {} };
	} catch (error) {
		// Callers whose files may be hundreds of MB refuse the copy and stream from elsewhere.
		if (!String(error).startsWith(SERVER_FAULT) || options.blobFallback === false) throw error;
		const bytes = await readFile(path);
		const src = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: videoBlobType(path, bytes) }));
		return { src, streamed: false, release: () => URL.revokeObjectURL(src) };
	}
}

/**
 * Points the element at the file. It loads with CORS (the media server answers
 * the app page), so frames drawn on a canvas stay readable, as the pose
 * overlay export and the frame-rate probe need.
 */
export async function attachLocalVideo(video: HTMLVideoElement, path: string): Promise<LocalVideoSource> {
	const source = await mediaSrcForPath(path);
	video.crossOrigin = 'anonymous';
	video.src = source.src;
	return source;
}
