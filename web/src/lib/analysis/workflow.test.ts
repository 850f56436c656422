// The analysis workflow and the creation under it, with fake timers: the
// creep of the shown progress, the outcomes, the creation's online, offline
// and failure roads, and two creations started together.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const hostApiRequest = vi.hoisted(() => vi.fn());
const hostUploadAnalysisVideo = vi.hoisted(() => vi.fn());
const getAnalysis = vi.hoisted(() => vi.fn());
const online = vi.hoisted(() => ({ value: true }));
const cache = vi.hoisted(() => ({ deleted: [] as string[], cleared: [] as string[] }));
vi.mock('$lib/api', async (original) => ({
	...(await original<typeof import('$lib/api')>()),
	hostApiRequest,
	hostUploadAnalysisVideo
}));
vi.mock('$lib/services/analyses', async (original) => ({
	...(await original<typeof import('$lib/services/analyses')>()),
	getAnalysis
}));
vi.mock('$lib/api/session-link', async (original) => ({
	...(await original<typeof import('$lib/api/session-link')>()),
	getCurrentUserId: () => 'u1'
}));
vi.mock('$lib/connectivity/connectivity.svelte', async (original) => {
	const real = await original<typeof import('$lib/connectivity/connectivity.svelte')>();
	return {
		...real,
		connectivity: {
			get isOnline() {
				return online.value;
			}
		}
	};
});
vi.mock('$lib/cache/advanced-cache', async (original) => ({
	...(await original<typeof import('$lib/cache/advanced-cache')>()),
	advancedCache: {
		delete: async (key: string) => void cache.deleted.push(key),
		clear: async (tag: string) => void cache.cleared.push(tag)
	}
}));

/** The upload queue's part the creation uses, in memory. */
const queue = vi.hoisted(() => {
	const items = new Map<string, Record<string, unknown>>();
	let n = 0;
	return {
		items,
		activateForUser: vi.fn(async () => {}),
		enqueueVideoPath: vi.fn(async (path: string, meta: Record<string, unknown>) => {
			const id = (meta.clientUploadId as string) || `vq_${++n}`;
			const ext = String(meta.fileName).split('.').pop();
			const item = { ...meta, id, sourcePath: path, fileName: `${id}.${ext}`, status: meta.initialStatus ?? 'queued' };
			items.set(id, item);
			return item;
		}),
		uploadItemNow: vi.fn(async (id: string, upload: (item: unknown) => Promise<unknown>) => {
			try {
				const answer = await upload(items.get(id));
				items.delete(id);
				return answer;
			} catch (error) {
				items.set(id, { ...items.get(id), status: 'retry_wait' });
				throw error;
			}
		}),
		removeItem: vi.fn(async (id: string) => void items.delete(id))
	};
});
vi.mock('$lib/upload/video-queue', () => ({ videoQueue: queue }));

import { createAnalysisFromVideo, queueCopyFailureText, queueFileName } from './creation';
import { nextShownProgress, pollAnalysisUntilDone, runAnalysisWorkflow } from './workflow';

type Step = { status: string; progress?: number; estimatedSecondsRemaining?: number } | Error;

/** The back end: progress answers in order (the last repeats) and the active check. */
function backEnd(progress: Step[], active: () => boolean = () => false): void {
	hostApiRequest.mockImplementation(async (endpoint: string) => {
		if (endpoint === '/analyses/active/check') return { hasActive: active() };
		if (/\/progress$/.test(endpoint)) {
			const next = progress.length > 1 ? progress.shift()! : progress[0]!;
			if (next instanceof Error) throw next;
			return next;
		}
		throw new Error(`unexpected ${endpoint}`);
	});
}

class StatusError extends Error {
	constructor(
		message: string,
		readonly status: number
	) {
		super(message);
	}
}

beforeEach(() => {
	vi.useFakeTimers();
	online.value = true;
	cache.deleted.length = 0;
	cache.cleared.length = 0;
	queue.items.clear();
	for (const m of [hostApiRequest, hostUploadAnalysisVideo, getAnalysis]) m.mockReset();
	for (const m of [queue.enqueueVideoPath, queue.uploadItemNow, queue.removeItem]) m.mockClear();
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('the shown progress', () => {
	it.each([
		['0,0,25,25,25 after 20', 20, [0, 0, 25, 25, 25], [9, 9, 25, 25, 26]],
		['no figure while at 25.6 gives 9', 25.6, [undefined], [9]],
		['a jump ahead is shown at once', 9, [35], [35]]
	] as [string, number, (number | undefined)[], number[]][])('%s', (_name, start, answers, shown) => {
		let value = start;
		const reported = answers.map((a) => {
			value = nextShownProgress(value, a);
			return Math.floor(value + 0.5);
		});
		expect(reported).toEqual(shown);
	});
});

it('a figure of 96 is taken as 95 and creeps up to 98, never beyond', () => {
	let value = 20;
	const reported: number[] = [];
	for (let i = 0; i < 30; i++) {
		value = nextShownProgress(value, 96);
		reported.push(Math.floor(value + 0.5));
	}
	expect(reported[0]).toBe(95);
	expect(reported.at(-1)).toBe(98);
	expect(Math.max(...reported)).toBe(98);
	expect(reported.every((v, i) => i === 0 || v >= reported[i - 1]!)).toBe(true);
});

describe('pollAnalysisUntilDone', () => {
	it('reports every 5 s with the stage text and ends completed at 95', async () => {
		backEnd([
			{ status: 'in_queue', progress: 0 },
			new Error('blip'),
			{ status: 'processing', progress: 40, estimatedSecondsRemaining: 30 },
			{ status: 'completed' }
		]);
		const seen: unknown[] = [];
		const done = pollAnalysisUntilDone(
			'a1',
			(p, m) => seen.push([p, m]),
			(s) => seen.push(['eta', s])
		);
		await vi.advanceTimersByTimeAsync(15_000);
		expect(await done).toEqual({ status: 'completed' });
		expect(seen).toEqual([
			[9, 'Your analysis will start soon...'],
			['eta', null],
			[40, 'Analyzing video...'],
			['eta', 30],
			['eta', null],
			[95, 'Analysis completed! Processing results...']
		]);
	});

	it.each([
		["the analysis's message", 'E_PASS_SINGLE', 'E_PASS_SINGLE'],
		['"Analysis failed on server" for an empty one', '', 'Analysis failed on server']
	])('a failure gives %s', async (_name, errorMessage, expected) => {
		backEnd([{ status: 'failed' }]);
		getAnalysis.mockResolvedValue({ analysisId: 'a1', status: 'failed', errorMessage });
		expect(await pollAnalysisUntilDone('a1')).toEqual({ status: 'failed', errorMessage: expected });
	});

	it('times out after 540 polls', async () => {
		backEnd([{ status: 'processing', progress: 50 }]);
		const done = pollAnalysisUntilDone('a1');
		await vi.advanceTimersByTimeAsync(540 * 5_000);
		expect(await done).toEqual({ status: 'failed', errorMessage: 'Analysis timed out - took longer than expected' });
		expect(hostApiRequest).toHaveBeenCalledTimes(540);
	});
});

describe('runAnalysisWorkflow and createAnalysisFromVideo', () => {
	const horse = { horseId: 'h1' };

	it('uploads at once, reports the stages and completes; the caches are emptied first', async () => {
		backEnd([{ status: 'processing', progress: 40 }, { status: 'completed' }]);
		hostUploadAnalysisVideo.mockResolvedValue({ analysisId: 'an-1', status: 'in_queue' });
		const seen: unknown[] = [];
		const uploaded: string[] = [];
		const ids: string[] = [];
		const run = runAnalysisWorkflow({
			videoPath: '/tmp/edited/clip.WebM',
			horse,
			fps: 30,
			progressCallback: (p, m) => seen.push([p, m]),
			onVideoUploaded: (id) => uploaded.push(id),
			onUploadId: (id) => ids.push(id)
		});
		await vi.advanceTimersByTimeAsync(5_000);
		expect(await run).toEqual({
			analysisId: 'an-1',
			status: 'completed',
			localVideoPath: '/tmp/edited/clip.WebM',
			isSuccess: true
		});
		expect(seen.map((s) => (s as unknown[])[0])).toEqual([5, 10, 20, 40, 95, 100]);
		expect(seen.at(-1)).toEqual([100, 'Analysis completed successfully!']);
		expect(uploaded).toEqual(['an-1']);
		const [sent] = hostUploadAnalysisVideo.mock.calls[0]!;
		expect(sent).toMatchObject({
			id: ids[0],
			fileName: `${ids[0]}.mp4`,
			direction: 'unknown',
			gait: 'walk',
			fps: 30,
			status: 'uploading'
		});
		expect(ids[0]).toMatch(/^upload_\d+_[0-9a-z]{1,7}$/);
		expect(cache.deleted).toEqual(['analyses', 'horse-analyses-h1']);
		expect(cache.cleared).toEqual(['calendar']);
		expect(queue.items.size).toBe(0);
	});

	it('offline: queued with a "vq_" item, no request at all', async () => {
		online.value = false;
		const result = await createAnalysisFromVideo('/tmp/c.mov', {
			horseId: 'h1',
			direction: 'unknown',
			gait: 'walk',
			fps: 30
		});
		expect(result).toMatchObject({
			status: 'queued_offline',
			message: 'Video queued for upload when back online',
			horseId: 'h1'
		});
		expect(result.analysisId).toMatch(/^vq_/);
		expect(queue.items.get(result.analysisId)).toMatchObject({
			fileName: `${result.analysisId}.mov`,
			status: 'queued'
		});
		expect(hostApiRequest).not.toHaveBeenCalled();
		const run = await runAnalysisWorkflow({ videoPath: '/tmp/c.mov', horse });
		expect(run).toEqual({ analysisId: '', status: 'queued', localVideoPath: '/tmp/c.mov', isSuccess: false });
	});

	it.each([
		['503 keeps the video and ends queued', new StatusError('Server busy', 503), 'queued', 1],
		['no status (transport) keeps it too', new Error('API request failed: refused'), 'queued', 1],
		['413 removes item and copy and fails', new StatusError('file is too large', 413), 'failed', 0],
		['409 fails and keeps the item for later', new StatusError('Conflict', 409), 'failed', 1]
	])('an upload failure: %s', async (_name, error, status, left) => {
		backEnd([{ status: 'processing' }]);
		hostUploadAnalysisVideo.mockRejectedValue(error);
		const result = await runAnalysisWorkflow({ videoPath: '/tmp/c.mp4', horse });
		expect(result.status).toBe(status);
		if (status === 'failed') expect(result.errorMessage).toBe(error.message);
		expect(queue.items.size).toBe(left);
	});

	it('refuses while the back end reports an active analysis, before anything is queued', async () => {
		backEnd([{ status: 'processing' }], () => true);
		const result = await runAnalysisWorkflow({ videoPath: '/tmp/c.mp4', horse });
		expect(result).toMatchObject({
			status: 'failed',
			errorMessage:
				'Cannot start new analysis: Another analysis is already in progress. Please wait for it to complete.'
		});
		expect(queue.enqueueVideoPath).not.toHaveBeenCalled();
	});

	it.each([
		[
			'the host out of space',
			'failed to copy /home/u/clip.mp4 to /home/u/.local/share/x/vq_1.mp4: No space left on device',
			'There is not enough free space on this device to save the video. Free up some space and try again.'
		],
		[
			'a full offline database',
			'error returned from database: (code: 13) database or disk is full',
			'There is not enough free space on this device to save the video. Free up some space and try again.'
		],
		[
			'any other copy failure',
			'failed to copy /home/u/clip.mp4 to /home/u/.local/share/x/vq_1.mp4: Input/output error',
			"Couldn't save the video. Please try again."
		]
	])('tells of %s in plain words, without paths', async (_name, hostText, shown) => {
		backEnd([{ status: 'completed' }], () => false);
		queue.enqueueVideoPath.mockRejectedValueOnce(hostText);
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const result = await runAnalysisWorkflow({ videoPath: '/home/u/clip.mp4', horse });
		expect(result).toMatchObject({ status: 'failed', errorMessage: shown });
		expect(queueCopyFailureText(hostText)).toBe(shown);
	});

	it('two creations started together run one after the other: the second sees the first active', async () => {
		let active = false;
		backEnd([{ status: 'processing' }], () => active);
		let finishUpload!: () => void;
		hostUploadAnalysisVideo.mockImplementationOnce(
			() =>
				new Promise(
					(resolve) =>
						(finishUpload = () => {
							active = true;
							resolve({ analysisId: 'first' });
						})
				)
		);
		const description = { horseId: 'h1', direction: 'unknown', gait: 'walk' };
		const first = createAnalysisFromVideo('/tmp/a.mp4', description);
		const second = createAnalysisFromVideo('/tmp/b.mp4', description);
		const secondOutcome = second.then(
			() => 'created',
			(e: Error) => e.message
		);
		await vi.advanceTimersByTimeAsync(0);
		// The second has not even asked yet.
		expect(hostApiRequest.mock.calls.filter(([e]) => e === '/analyses/active/check')).toHaveLength(1);
		finishUpload();
		expect(await first).toEqual({ analysisId: 'first' });
		expect(await secondOutcome).toMatch(/^Cannot start new analysis/);
		expect(queue.enqueueVideoPath).toHaveBeenCalledTimes(1);
	});

	it.each([
		['clip.webm', 'clip.mp4'],
		['/a/b/CLIP.WEBM', 'CLIP.mp4'],
		['C:\\v\\x.mov', 'x.mov'],
		['noext', 'noext']
	])('the queue name of %s is %s', (path, name) => {
		expect(queueFileName(path)).toBe(name);
	});
});
