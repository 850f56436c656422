// The points editor's data: loading an analysis's overlay, passes and
// extracted frames, the frame images read through the asset protocol, and the
// corrections sent back to the back end.
import { apiRequestData } from '$lib/api/client';
import { convertFileSrc, invoke } from '$lib/host';
import { listen } from '$lib/host/event';
import { getAnalysis, getCleanVideoUrl, loadAnalysisResult } from '$lib/services/analyses';
import { analysisResultCacheService } from '$lib/services/file-caches';
import type { PoseOverlay } from '$lib/pose/overlay';
import type { EditorPass } from '$lib/pose/editing';
import { apiPath } from '$lib/api/api-path';
import { countKey } from '$lib/utils/locale-format';

export const FRAMES_PROGRESS_EVENT = 'pose-frames-progress';
export const MAX_TRAINING_FRAMES = 400;
export const IMAGE_CACHE_LIMIT = 60;
/** Rows around the current one that the cache keeps and prefetches. */
export const KEEP_DISTANCE = 20;
export const PREFETCH = 5;

export interface PointsEditorData {
	analysisId: string;
	horseName: string | null;
	recordedAt: string | null;
	resultVersion: number;
	overlay: PoseOverlay;
	passes: EditorPass[];
	sourceFrames: number[];
	framesDir: string;
	frameCount: number;
}

export interface FramesProgress {
	key: string;
	phase: 'downloading' | 'extracting' | string;
	done: number;
	total: number | null;
}

export interface ExtractedFrames {
	dir: string;
	count: number;
}

export type CorrectionsTarget = 'private' | 'user';

export interface PoseCorrectionsRequest {
	target: CorrectionsTarget;
	pose: Record<string, unknown>;
	editedRows: number[];
	checkedRows: number[];
	notVisible: Record<string, string[]>;
	frames: { row: number; jpeg: string }[];
	forTraining: boolean;
}

export interface PoseCorrectionsResult {
	analysisId: string;
	sendToUser: boolean;
	trainingFrames: number;
}

// The frames key of the host allows no more; an id outside it would also
// change the paths of the requests it goes into.
const SAFE_ID = /^[A-Za-z0-9_-]+$/;

/** The passes the editor works on: a real span and a known direction, three members each. */
export function editorPasses(passes: unknown): EditorPass[] {
	if (!Array.isArray(passes)) return [];
	const out: EditorPass[] = [];
	for (const p of passes) {
		const { startFrame, endFrame, direction } = (p ?? {}) as Record<string, unknown>;
		if (typeof startFrame !== 'number' || typeof endFrame !== 'number' || !(endFrame > startFrame)) continue;
		if (direction !== 'left_to_right' && direction !== 'right_to_left') continue;
		out.push({ startFrame, endFrame, direction });
	}
	return out;
}

/** The source frame of every row, from the overlay's runs. */
export function sourceFramesOf(sourceRanges: unknown): number[] {
	if (!Array.isArray(sourceRanges))
		throw new Error('The points of this analysis do not say which video frames they belong to.');
	const frames: number[] = [];
	for (const range of sourceRanges) {
		const [, first, last] = Array.isArray(range) ? range : [];
		if (!Number.isInteger(first) || !Number.isInteger(last)) {
			throw new Error('The points of this analysis do not say which video frames they belong to.');
		}
		for (let f = first as number; f <= (last as number); f++) frames.push(f);
	}
	return frames;
}

export function framesKey(analysisId: string, resultVersion: number): string {
	return `${analysisId}-v${resultVersion}`;
}

export interface LoadOptions {
	onProgress?: (progress: FramesProgress) => void;
}

export async function loadPointsEditorData(analysisId: string, options: LoadOptions = {}): Promise<PointsEditorData> {
	if (!SAFE_ID.test(analysisId)) throw new Error('Invalid frames key');
	const record = (await getAnalysis(analysisId, false)) as Record<string, unknown>;
	const version = Number.isInteger(record.resultVersion) ? (record.resultVersion as number) : 0;

	const loaded = (await analysisResultCacheService.getPoseOverlay(analysisId, version)) as PoseOverlay | null;
	if (!loaded) throw new Error('This analysis has no points to edit (made before the points were stored).');

	const result = (await loadAnalysisResult(analysisId, version)) as { passes?: unknown } | null;
	const passes = editorPasses(result?.passes);
	if (passes.length === 0) throw new Error('The analysis result has no passes.');

	const url = await getCleanVideoUrl(analysisId);
	if (!url) throw new Error('The clean video of this analysis is not available.');

	const key = framesKey(analysisId, version);
	const onProgress = options.onProgress;
	const stop = onProgress
		? await listen<FramesProgress>(FRAMES_PROGRESS_EVENT, (e) => {
				if (e.payload?.key === key) onProgress(e.payload);
			}).catch(() => null)
		: null;
	let frames: ExtractedFrames;
	try {
		frames = await invoke<ExtractedFrames>('extract_video_frames', { url, key });
	} finally {
		stop?.();
	}

	const horse = record.horse as { name?: unknown } | undefined;
	const horseName =
		typeof record.horseName === 'string' ? record.horseName : typeof horse?.name === 'string' ? horse.name : null;
	return {
		analysisId,
		horseName,
		recordedAt: typeof record.createdAt === 'string' ? record.createdAt : null,
		resultVersion: version,
		// Fresh rows: editing never touches the cached overlay.
		overlay: { ...loaded, points: loaded.points.map((row) => [...(row ?? [])]) },
		passes,
		sourceFrames: sourceFramesOf(loaded.sourceRanges),
		framesDir: frames.dir,
		frameCount: frames.count
	};
}

/** The address of a row's JPEG: file row + 1, six digits at least, in the folder's own notation. */
export function frameImageUrl(framesDir: string, row: number): string {
	const separator = framesDir.includes('\\') ? '\\' : '/';
	const name = `${String(row + 1).padStart(6, '0')}.jpg`;
	const dir = framesDir.endsWith(separator) ? framesDir.slice(0, -1) : framesDir;
	return convertFileSrc(`${dir}${separator}${name}`, 'asset');
}

export function bytesToBase64(bytes: Uint8Array): string {
	let binary = '';
	for (let at = 0; at < bytes.length; at += 32768) {
		binary += String.fromCharCode(...bytes.subarray(at, at + 32768));
	}
	return btoa(binary);
}

export async function readFrameJpeg(framesDir: string, row: number): Promise<string | null> {
	try {
		const response = await fetch(frameImageUrl(framesDir, row));
		if (!response.ok) return null;
		return bytesToBase64(new Uint8Array(await response.arrayBuffer()));
	} catch {
		return null;
	}
}

const ascending = (rows: Iterable<number>) => [...rows].sort((a, b) => a - b);

/** The rows kept for training: the checked ones if any, else the edited ones, at most 400. */
/** The save dialog's summary, each count with its own singular or plural wording. */
export function saveSummaryText(
	translate: (key: string, params?: Record<string, unknown>) => string,
	edited: number,
	checked: number
): string {
	return translate('pointsEditor.saveSummary', {
		edited: translate(countKey('pointsEditor.editedFrames', edited), { count: edited }),
		checked: translate(countKey('pointsEditor.checkedFrames', checked), { count: checked })
	});
}

export function trainingRows(
	forTraining: boolean,
	checkedRows: Iterable<number>,
	editedRows: Iterable<number>
): number[] {
	if (!forTraining) return [];
	const checked = ascending(checkedRows);
	return (checked.length > 0 ? checked : ascending(editedRows)).slice(0, MAX_TRAINING_FRAMES);
}

/** What the editor hands over for saving, after the data: points, target, edited, checked, marks, training. */
type CorrectionsArgs = [
	points: number[][],
	target: CorrectionsTarget,
	editedRows: Iterable<number>,
	checkedRows: Iterable<number>,
	notVisible: ReadonlyMap<number, ReadonlySet<string>>,
	forTraining: boolean
];

/** The request without its frames (read one after the other by the caller). */
export function buildPoseCorrectionsRequest(
	data: Pick<PointsEditorData, 'overlay' | 'passes'>,
	...[points, target, editedRows, checkedRows, notVisible, forTraining]: CorrectionsArgs
): PoseCorrectionsRequest {
	const training = trainingRows(forTraining, checkedRows, editedRows);
	const marks: Record<string, string[]> = {};
	for (const row of training) {
		const names = notVisible.get(row);
		if (names && names.size > 0) marks[String(row)] = [...names];
	}
	return {
		target,
		pose: { ...data.overlay, points, passes: data.passes },
		editedRows: ascending(editedRows),
		checkedRows: training,
		notVisible: marks,
		frames: [],
		forTraining
	};
}

export async function sendPoseCorrections(
	data: PointsEditorData,
	...args: CorrectionsArgs
): Promise<PoseCorrectionsResult> {
	const body = buildPoseCorrectionsRequest(data, ...args);
	for (const row of body.checkedRows) {
		// A row past the extracted frames has no picture to send.
		if (row >= data.frameCount) continue;
		const jpeg = await readFrameJpeg(data.framesDir, row);
		if (jpeg !== null) body.frames.push({ row, jpeg });
	}
	return apiRequestData<PoseCorrectionsResult>(apiPath`/analyses/${data.analysisId}/pose-corrections`, {
		method: 'POST',
		body
	});
}

/** The text of a failure as the save notice shows it. */
export function saveFailureText(error: unknown): string {
	return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

export interface FrameImage {
	src: string;
	onload: ((event: Event) => unknown) | null;
	readonly complete: boolean;
	readonly naturalWidth: number;
}

/**
 * Frame images by row, created on first use; past 60 images the oldest one
 * more than 20 rows from the current row goes (one per new image).
 */
export class FrameImageCache<I extends FrameImage = HTMLImageElement> {
	readonly images = new Map<number, I>();

	constructor(
		private readonly framesDir: string,
		private readonly frameCount: number,
		private readonly onLoaded: (row: number) => void,
		private readonly makeImage: () => I = () => new Image() as unknown as I
	) {}

	/** The row's image, loaded or not; nothing outside the extracted frames. */
	get(row: number, current: number): I | null {
		if (!Number.isInteger(row) || row < 0 || row >= this.frameCount) return null;
		const known = this.images.get(row);
		if (known) return known;
		const image = this.makeImage();
		image.onload = () => this.onLoaded(row);
		image.src = frameImageUrl(this.framesDir, row);
		this.images.set(row, image);
		if (this.images.size > IMAGE_CACHE_LIMIT) {
			for (const [r, old] of this.images) {
				if (Math.abs(r - current) <= KEEP_DISTANCE) continue;
				old.onload = null;
				// An image still loading stops: its row is far behind.
				if (!old.complete) old.src = '';
				this.images.delete(r);
				break;
			}
		}
		return image;
	}

	prefetch(current: number): void {
		for (let d = 1; d <= PREFETCH; d++) {
			this.get(current + d, current);
			this.get(current - d, current);
		}
	}
}

export const isLoaded = <I extends FrameImage>(image: I | null | undefined): image is I =>
	!!image && image.complete && image.naturalWidth > 0;
