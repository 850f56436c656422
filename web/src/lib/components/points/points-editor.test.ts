import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble, emitHostEvent } from '$lib/host/testing';

const services = vi.hoisted(() => ({
	record: {} as Record<string, unknown>,
	overlay: null as unknown,
	result: null as unknown,
	cleanUrl: null as string | null
}));

vi.mock('$lib/services/analyses', () => ({
	getAnalysis: vi.fn(async () => services.record),
	loadAnalysisResult: vi.fn(async () => services.result),
	getCleanVideoUrl: vi.fn(async () => services.cleanUrl)
}));
vi.mock('$lib/services/file-caches', () => ({
	analysisResultCacheService: { getPoseOverlay: vi.fn(async () => services.overlay) }
}));

import {
	FrameImageCache,
	buildPoseCorrectionsRequest,
	bytesToBase64,
	frameImageUrl,
	loadPointsEditorData,
	saveSummaryText,
	sourceFramesOf,
	trainingRows,
	type FrameImage
} from './points-editor';
import { getAnalysis } from '$lib/services/analyses';
import { fillPlaceholders, lookupText, type MessageCatalogue, type MessageParams } from '$lib/i18n/catalogue';
import { countKey } from '$lib/utils/locale-format';
import english from '$lib/i18n/locales/en.json';

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

beforeEach(() => installHostDouble());
afterEach(() => uninstallHostDouble());

describe('frameImageUrl', () => {
	it.each([
		['C:\\Users\\a\\pose-frames\\x-v0', 0, 'C:\\Users\\a\\pose-frames\\x-v0\\000001.jpg'],
		['C:\\frames', 999999, 'C:\\frames\\1000000.jpg'],
		['/home/a/pose-frames/x-v3', 41, '/home/a/pose-frames/x-v3/000042.jpg'],
		['/home/a/pose-frames/x-v3/', 0, '/home/a/pose-frames/x-v3/000001.jpg']
	])('%s row %i reads %s through the asset protocol', (dir, row, path) => {
		expect(frameImageUrl(dir, row)).toBe(`asset://localhost/${encodeURIComponent(path)}`);
	});
});

describe('training rows and the corrections request', () => {
	const data = {
		overlay: {
			version: 1 as const,
			width: 10,
			height: 10,
			fps: 30,
			radius: 4,
			bodyparts: ['head'],
			colors: [],
			points: [[1, 1]],
			sourceRanges: [[0, 5, 5]] as [number, number, number][]
		},
		passes: [{ startFrame: 5, endFrame: 9, direction: 'left_to_right' }]
	};

	it.each([
		['3 checked of 50 edited', true, [30, 4, 17], range(0, 49), [4, 17, 30]],
		['500 edited, none checked', true, [], range(0, 499).reverse(), range(0, 399)],
		['unticked', false, [1, 2], range(0, 499), []]
	])('%s', (_, forTraining, checked, edited, expected) => {
		expect(trainingRows(forTraining, checked, edited)).toEqual(expected);
		const body = buildPoseCorrectionsRequest(data, [[2, 2]], 'private', edited, checked, new Map(), forTraining);
		expect(body.checkedRows).toEqual(expected);
		expect(body.editedRows).toEqual([...edited].sort((a, b) => a - b));
		expect(body.forTraining).toBe(forTraining);
	});

	it('sends the edited points with the passes and the marks of training rows only', () => {
		const marks = new Map([
			[4, new Set(['head'])],
			[9, new Set(['head'])],
			[6, new Set<string>()]
		]);
		const body = buildPoseCorrectionsRequest(data, [[7, 8]], 'user', [4, 6, 9], [4, 6], marks, true);
		expect(body).toEqual({
			target: 'user',
			pose: { ...data.overlay, points: [[7, 8]], passes: data.passes },
			editedRows: [4, 6, 9],
			checkedRows: [4, 6],
			notVisible: { '4': ['head'] },
			frames: [],
			forTraining: true
		});
		const unticked = buildPoseCorrectionsRequest(data, [[7, 8]], 'private', [4, 6, 9], [4, 6], marks, false);
		expect(unticked.notVisible).toEqual({});
	});

	it('encodes bytes in standard Base64 across chunk borders', () => {
		const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) % 256);
		expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
	});
});

describe('FrameImageCache', () => {
	class FakeImage implements FrameImage {
		src = '';
		onload: ((event: Event) => unknown) | null = null;
		complete = false;
		naturalWidth = 0;
	}

	it('creates each image once, nothing outside the frames, and drops the oldest far one past 60', () => {
		const loaded: number[] = [];
		const cache = new FrameImageCache(
			'/f',
			100,
			(row) => loaded.push(row),
			() => new FakeImage()
		);
		expect(cache.get(-1, 0)).toBeNull();
		expect(cache.get(100, 0)).toBeNull();
		const first = cache.get(0, 0)!;
		expect(cache.get(0, 0)).toBe(first);
		first.onload?.(new Event('load'));
		expect(loaded).toEqual([0]);
		for (let r = 1; r < 60; r++) cache.get(r, r);
		expect(cache.images.size).toBe(60);
		// Current row 10: rows 0..30 stay; the oldest beyond them would be 31, but 0 is within 20 of 10.
		cache.get(60, 10);
		expect(cache.images.size).toBe(60);
		expect(cache.images.has(31)).toBe(false);
		expect(cache.images.has(0)).toBe(true);
	});

	it('prefetches five rows either side', () => {
		const cache = new FrameImageCache(
			'/f',
			100,
			() => {},
			() => new FakeImage()
		);
		cache.prefetch(2);
		expect([...cache.images.keys()].sort((a, b) => a - b)).toEqual([0, 1, 3, 4, 5, 6, 7]);
	});
});

describe('loadPointsEditorData', () => {
	const overlay = {
		version: 1,
		width: 640,
		height: 480,
		fps: 30,
		radius: 5,
		bodyparts: ['head'],
		colors: ['#fff'],
		points: [
			[1, 2],
			[3, 4],
			[5, 6]
		],
		sourceRanges: [
			[0, 10, 11],
			[2, 20, 20]
		]
	};
	const passes = [
		{ startFrame: 10, endFrame: 20, direction: 'left_to_right', extra: 1 },
		{ startFrame: 30, endFrame: 30, direction: 'left_to_right' },
		{ startFrame: 40, endFrame: 50, direction: 'sideways' }
	];

	beforeEach(() => {
		services.record = { resultVersion: 3, horse: { name: 'Stella' }, createdAt: '2025-01-01T00:00:00Z' };
		services.overlay = overlay;
		services.result = { passes };
		services.cleanUrl = 'http://127.0.0.1:10000/clean.mp4';
		mockCommand('extract_video_frames', () => ({ dir: '/data/pose-frames/a-1-v3', count: 3 }));
	});

	it('builds the data, extracting under the id, "-v" and the version, with progress', async () => {
		const seen: unknown[] = [];
		mockCommand('extract_video_frames', (args) => {
			emitHostEvent('pose-frames-progress', { key: 'other-v0', phase: 'downloading', done: 1, total: 2 });
			emitHostEvent('pose-frames-progress', { key: args.key, phase: 'extracting', done: 2, total: null });
			return { dir: '/data/pose-frames/a-1-v3', count: 3 };
		});
		const data = await loadPointsEditorData('a-1', { onProgress: (p) => seen.push(p) });
		expect(hostCalls('extract_video_frames').map((c) => c.args)).toEqual([
			{ url: 'http://127.0.0.1:10000/clean.mp4', key: 'a-1-v3' }
		]);
		expect(seen).toEqual([{ key: 'a-1-v3', phase: 'extracting', done: 2, total: null }]);
		expect(vi.mocked(getAnalysis)).toHaveBeenCalledWith('a-1', false);
		expect(data).toMatchObject({
			horseName: 'Stella',
			recordedAt: '2025-01-01T00:00:00Z',
			resultVersion: 3,
			passes: [{ startFrame: 10, endFrame: 20, direction: 'left_to_right' }],
			sourceFrames: [10, 11, 20],
			framesDir: '/data/pose-frames/a-1-v3',
			frameCount: 3
		});
		data.overlay.points[0]![0] = 99;
		expect(overlay.points[0]![0]).toBe(1);
	});

	it('uses version 0 without a result version', async () => {
		services.record = { horseName: 'Orion' };
		const data = await loadPointsEditorData('a-1');
		expect(hostCalls('extract_video_frames')[0]!.args.key).toBe('a-1-v0');
		expect(data.horseName).toBe('Orion');
	});

	it.each([
		[
			'no overlay',
			() => (services.overlay = null),
			'This analysis has no points to edit (made before the points were stored).'
		],
		[
			'no usable pass',
			() => (services.result = { passes: [passes[1], passes[2]] }),
			'The analysis result has no passes.'
		],
		['no result', () => (services.result = null), 'The analysis result has no passes.'],
		['no clean video', () => (services.cleanUrl = null), 'The clean video of this analysis is not available.'],
		[
			'an overlay without runs',
			() => (services.overlay = { ...overlay, sourceRanges: undefined }),
			/do not say which video frames/
		]
	])('fails with %s', async (_, arrange, message) => {
		arrange();
		await expect(loadPointsEditorData('a-1')).rejects.toThrow(message);
	});

	it("passes the host's error string on", async () => {
		mockCommand('extract_video_frames', () => {
			throw new Error('Video download failed: HTTP 404 Not Found');
		});
		await expect(loadPointsEditorData('a-1')).rejects.toBe('Video download failed: HTTP 404 Not Found');
	});

	it.each([['a/../../users/me'], ['a?x=1'], ['']])('refuses the id %j before any request', async (id) => {
		vi.mocked(getAnalysis).mockClear();
		await expect(loadPointsEditorData(id)).rejects.toThrow('Invalid frames key');
		expect(vi.mocked(getAnalysis)).not.toHaveBeenCalled();
	});

	it('reads the runs inclusive and in order', () => {
		expect(
			sourceFramesOf([
				[0, 5, 7],
				[3, 100, 100]
			])
		).toEqual([5, 6, 7, 100]);
	});
});

describe('texts with a count', () => {
	const translate = (key: string, params: MessageParams = {}) => {
		const text = lookupText(english as MessageCatalogue, key);
		if (text === undefined) throw new Error(`no ${key}`);
		return fillPlaceholders(text, params);
	};

	it.each([
		[1, 0, '1 frame edited, 0 checked frames for training.'],
		[3, 1, '3 frames edited, 1 checked frame for training.'],
		[0, 2, '0 frames edited, 2 checked frames for training.']
	])('the save summary of %d edited and %d checked frames', (edited, checked, opening) => {
		expect(saveSummaryText(translate, edited, checked)).toBe(
			`${opening} The analysis is recomputed from these points (about a minute).`
		);
	});

	it.each([
		['pointsEditor.untangled', 1, '1 frame untangled'],
		['pointsEditor.untangled', 0, '0 frames untangled'],
		['pointsEditor.trainingFrames', 1, '1 frame kept for training.'],
		['pointsEditor.trainingFrames', 12, '12 frames kept for training.'],
		['pointsEditor.forTrainingChecked', 1, 'The checked frame and its points will be kept to train the pose model.'],
		[
			'pointsEditor.forTrainingEdited',
			2,
			'No frame is checked: the 2 edited frames and their points will be kept to train the pose model.'
		]
	])('%s with %d', (key, count, text) => {
		expect(translate(countKey(key, count), { count })).toBe(text);
	});
});
