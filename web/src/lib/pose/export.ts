// The player's download: the analysis video recorded once in real time with
// the pose overlay burnt in (and the picture dimmed), or the plain video where
// the web view cannot record, saved through the native save dialog.
import { save } from '$lib/host/dialog';
import { copyFile, writeFile } from '$lib/host/fs';
import { localPathForMediaSrc } from '$lib/host/media';
import { join, videoDir } from '$lib/host/path';
import { currentRuntime } from '$lib/host/runtime';
import { drawPoseOverlay, preparePoseOverlay, type PoseOverlay, type TrailMode } from './overlay';
import { overlayFps, rowFromMediaTime, rowFromPosition } from './clock';

export const RECORDING_FORMATS = [
	'video/mp4;codecs=avc1',
	'video/mp4',
	'video/webm;codecs=vp9',
	'video/webm;codecs=vp8',
	'video/webm'
] as const;

export interface RecordingFormat {
	mime: string;
	extension: 'mp4' | 'webm';
}

export interface ExportOptions {
	src: string;
	overlay: PoseOverlay | null;
	points: boolean;
	trail: TrailMode;
	/** 0..1: how strongly the picture shows under the points. */
	videoOpacity: number;
	onProgress?: (fraction: number) => void;
}

export interface ExportedVideo {
	blob: Blob;
	extension: string;
	mime: string;
}

export function pickRecordingFormat(
	isSupported: (mime: string) => boolean = (mime) =>
		typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(mime)
): RecordingFormat | null {
	const mime = RECORDING_FORMATS.find((candidate) => {
		try {
			return isSupported(candidate);
		} catch {
			return false;
		}
	});
	if (!mime) return null;
	return { mime, extension: mime.startsWith('video/mp4') ? 'mp4' : 'webm' };
}

const two = (n: number) => String(n).padStart(2, '0');

/** "velmora_" and the UTC date and time: velmora_20260317_0945.mp4. */
export function overlayFileName(now: Date, extension: string): string {
	const day = `${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}`;
	return `velmora_${day}_${two(now.getUTCHours())}${two(now.getUTCMinutes())}.${extension}`;
}

const offersRecording = () =>
	typeof MediaRecorder !== 'undefined' &&
	typeof HTMLCanvasElement !== 'undefined' &&
	typeof HTMLCanvasElement.prototype.captureStream === 'function' &&
	pickRecordingFormat() !== null;

let recordingProbe: Promise<boolean> | null = null;

/**
 * Whether a recording of a canvas yields data here. A recorder that reports
 * its formats as supported may still deliver nothing (WebKitGTK on a
 * GStreamer without the muxer it needs), so a short recording decides, once.
 */
export function canRecord(): Promise<boolean> {
	if (!offersRecording()) return Promise.resolve(false);
	recordingProbe ??= probeRecording();
	return recordingProbe;
}

async function probeRecording(): Promise<boolean> {
	const canvas = document.createElement('canvas');
	canvas.width = canvas.height = 16;
	const g = canvas.getContext('2d');
	let stream: MediaStream | null = null;
	let timer: ReturnType<typeof setInterval> | undefined;
	try {
		stream = canvas.captureStream(30);
		const recorder = new MediaRecorder(stream, { mimeType: pickRecordingFormat()!.mime });
		let bytes = 0;
		recorder.ondataavailable = (event) => (bytes += event.data.size);
		const stopped = new Promise<void>((done) => {
			recorder.onstop = () => done();
			recorder.onerror = () => done();
		});
		let shade = 0;
		timer = setInterval(() => {
			if (!g) return;
			g.fillStyle = shade++ % 2 ? '#000' : '#fff';
			g.fillRect(0, 0, 16, 16);
		}, 30);
		recorder.start();
		await new Promise((done) => setTimeout(done, 400));
		if (recorder.state !== 'inactive') recorder.stop();
		await Promise.race([stopped, new Promise((done) => setTimeout(done, 10000))]);
		return bytes > 0;
	} catch {
		return false;
	} finally {
		clearInterval(timer);
		stream?.getTracks().forEach((track) => track.stop());
	}
}

/** Forgets the probe's answer (tests). */
export function resetRecordingProbe(): void {
	recordingProbe = null;
}

function waitFor(target: EventTarget, name: string, failOn: string, failure: string): Promise<void> {
	return new Promise((resolve, reject) => {
		const ok = () => {
			target.removeEventListener(failOn, bad);
			resolve();
		};
		const bad = () => {
			target.removeEventListener(name, ok);
			reject(new Error(failure));
		};
		target.addEventListener(name, ok, { once: true });
		target.addEventListener(failOn, bad, { once: true });
	});
}

/** Plays the video once in a hidden element and records it with the overlay drawn on every frame. */
export async function exportOverlayVideo(options: ExportOptions): Promise<ExportedVideo> {
	const format = pickRecordingFormat();
	if (!format) throw new Error('recording is not supported');
	const { overlay, onProgress } = options;
	const video = document.createElement('video');
	video.muted = true;
	video.playsInline = true;
	video.preload = 'auto';
	// The media server and blob storage answer CORS, so the canvas stays readable by the recorder.
	video.crossOrigin = 'anonymous';
	Object.assign(video.style, {
		position: 'fixed',
		left: '0',
		top: '0',
		width: '2px',
		height: '2px',
		opacity: '0',
		pointerEvents: 'none'
	});
	let recorder: MediaRecorder | null = null;
	let stream: MediaStream | null = null;
	let frameHandle: number | null = null;
	let animationHandle: number | null = null;
	try {
		document.body.append(video);
		const loaded = waitFor(video, 'loadeddata', 'error', 'video load failed');
		video.src = options.src;
		if (video.readyState < 2) await loaded;
		else void loaded.catch(() => {});

		const width = Math.floor(video.videoWidth / 2) * 2;
		const height = Math.floor(video.videoHeight / 2) * 2;
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		const ctx = canvas.getContext('2d');
		if (!ctx) throw new Error('no 2D canvas');
		const prepared = overlay ? preparePoseOverlay(overlay) : null;
		const sx = overlay ? video.videoWidth / overlay.width : 1;
		const sy = overlay ? video.videoHeight / overlay.height : 1;
		const radius = overlay ? Math.max(overlay.radius * sx, 2.5) : 0;
		const rowsPerSecond = overlayFps(overlay?.fps);
		const opacity = Math.min(Math.max(options.videoOpacity, 0), 1);
		const wantsOverlay = options.points || options.trail !== 'none';

		const drawFrame = (row: number) => {
			ctx.globalAlpha = 1;
			ctx.fillStyle = '#000000';
			ctx.fillRect(0, 0, width, height);
			ctx.globalAlpha = opacity;
			ctx.drawImage(video, 0, 0, video.videoWidth, video.videoHeight);
			ctx.globalAlpha = 1;
			if (overlay && prepared && prepared.n > 0 && wantsOverlay) {
				drawPoseOverlay(ctx, prepared, overlay, row, {
					ox: 0,
					oy: 0,
					sx,
					sy,
					radius,
					points: options.points,
					trail: options.trail
				});
			}
		};
		const rows = prepared?.n ?? 0;

		const seeked = waitFor(video, 'seeked', 'error', 'video load failed');
		video.currentTime = 0;
		await seeked;
		drawFrame(0);

		stream = canvas.captureStream(Math.max(rowsPerSecond, 30));
		const chunks: Blob[] = [];
		recorder = new MediaRecorder(stream, { mimeType: format.mime, videoBitsPerSecond: 8_000_000 });
		recorder.ondataavailable = (event) => {
			if (event.data.size > 0) chunks.push(event.data);
		};
		const progress = (time: number) => {
			if (video.duration > 0) onProgress?.(Math.min(Math.max(time / video.duration, 0), 1));
		};
		if (typeof video.requestVideoFrameCallback === 'function') {
			const onFrame = (_now: number, meta: VideoFrameCallbackMetadata) => {
				frameHandle = video.requestVideoFrameCallback(onFrame);
				drawFrame(rowFromMediaTime(meta.mediaTime, rowsPerSecond, rows));
				progress(meta.mediaTime);
			};
			frameHandle = video.requestVideoFrameCallback(onFrame);
		} else {
			const onAnimation = () => {
				animationHandle = requestAnimationFrame(onAnimation);
				drawFrame(rowFromPosition(video.currentTime, rowsPerSecond, rows));
				progress(video.currentTime);
			};
			animationHandle = requestAnimationFrame(onAnimation);
		}

		const ended = waitFor(video, 'ended', 'error', 'video playback failed');
		recorder.start(1000);
		try {
			await video.play();
		} catch {
			throw new Error('video playback failed');
		}
		await ended;
		onProgress?.(1);
		const stopped = waitFor(recorder, 'stop', 'error', 'video playback failed');
		recorder.stop();
		await stopped;
		const mime = format.mime.split(';')[0]!;
		const blob = new Blob(chunks, { type: mime });
		// An empty file saved as a success would be worse than an error.
		if (blob.size === 0) throw new Error('the recording holds no data');
		return { blob, extension: format.extension, mime };
	} finally {
		if (frameHandle !== null) video.cancelVideoFrameCallback(frameHandle);
		if (animationHandle !== null) cancelAnimationFrame(animationHandle);
		if (recorder && recorder.state !== 'inactive') {
			try {
				recorder.stop();
			} catch {
				// Already stopping.
			}
		}
		stream?.getTracks().forEach((track) => track.stop());
		video.pause();
		video.removeAttribute('src');
		video.load();
		video.remove();
	}
}

const insideShell = () => currentRuntime() !== null;
const extensionOf = (name: string) => /\.([^.]+)$/.exec(name)?.[1] ?? '';

/**
 * Where the save dialog starts: the user's Videos folder (the host answers the
 * Downloads folder when there is none), never the process's working folder.
 */
export async function saveDialogStart(fileName: string): Promise<string> {
	try {
		return await join(await videoDir(), fileName);
	} catch (error) {
		console.warn('No Videos folder for the save dialog:', error);
		return fileName;
	}
}

async function chooseTarget(fileName: string, title: string): Promise<string | null> {
	const defaultPath = await saveDialogStart(fileName);
	return save({ title, defaultPath, filters: [{ name: 'Video', extensions: [extensionOf(fileName)] }] });
}

/**
 * The file to save a video into, asked before a long export starts: a path,
 * null when the user cancelled, undefined outside the app (the browser saves it).
 */
export async function chooseVideoTarget(fileName: string, title: string): Promise<string | null | undefined> {
	if (!insideShell()) return undefined;
	return chooseTarget(fileName, title);
}

/** True when saved, false when the user cancelled the save dialog; a `target` chosen already is not asked again. */
export async function saveVideoFile(
	blob: Blob,
	fileName: string,
	mime: string,
	title: string,
	target?: string
): Promise<boolean> {
	if (!insideShell()) {
		const url = URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: mime }));
		const link = document.createElement('a');
		link.href = url;
		link.download = fileName;
		document.body.append(link);
		link.click();
		link.remove();
		setTimeout(() => URL.revokeObjectURL(url), 60_000);
		return true;
	}
	const bytes = new Uint8Array(await blob.arrayBuffer());
	const path = target ?? (await chooseTarget(fileName, title));
	if (!path) return false;
	await writeFile(path, bytes);
	return true;
}

/**
 * Saves the video at `src` as it is. A local video streamed by the host is
 * copied by the host (the page may not read the media server, and a video of
 * hundreds of megabytes need not pass through page memory); any other address
 * is fetched.
 */
export async function savePlainVideo(src: string, fileName: string, title: string): Promise<boolean> {
	const path = localPathForMediaSrc(src);
	if (path && insideShell()) {
		const target = await chooseTarget(fileName, title);
		if (!target) return false;
		await copyFile(path, target);
		return true;
	}
	const response = await fetch(src);
	if (!response.ok) throw new Error(`video download failed: ${response.status}`);
	const blob = await response.blob();
	return saveVideoFile(blob, fileName, blob.type || 'video/mp4', title);
}
