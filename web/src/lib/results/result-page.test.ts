import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasAnalysisWarning } from '$lib/insights';
import { buildAnalysisView, displayedStatus, resultBreadcrumbs, showsFailureView, withAngles } from './result-view';
import { loadResultVideo, type ResultVideoDeps } from './result-video';
import { parseServerDate } from '$lib/utils/server-date';
import {
	detailChanges,
	editedDetailsOf,
	localDateTimeField,
	mentionsMissingOriginal,
	parseResultObject
} from './admin-tools';
import { extractAnalysisErrorCode, isServiceFailure } from '$lib/analysis';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('the displayed status and the view shown', () => {
	it.each([
		[
			'a warning whose pass has 0 steps',
			{ status: 'warning' },
			{ steps: { pass1: 0, pass2: 3 } },
			'warning',
			'failure'
		],
		['steps 2 and 1', { status: 'completed' }, { steps: { pass1: 2, pass2: 1 } }, 'warning', 'warning'],
		['steps 0 and 3', { status: 'completed' }, { steps: { pass1: 0, pass2: 3 } }, 'failed', 'failure'],
		['steps 3 and 2', { status: 'completed' }, { steps: { pass1: 3, pass2: 2 } }, 'completed', 'result'],
		['no status and no result', {}, null, 'completed', 'result'],
		['a failed record', { status: 'failed' }, null, 'failed', 'failure'],
		['the document status when the record has none', {}, { status: 'processing' }, 'processing', 'result'],
		['a server warning text', { status: 'completed', analysisWarning: 'E_PASS_SINGLE' }, null, 'completed', 'warning']
	])('%s', (_, record, result, status, shown) => {
		const view = buildAnalysisView({ analysisId: 'a1', ...record }, result);
		expect(view.status).toBe(status);
		const kind = showsFailureView(view) ? 'failure' : hasAnalysisWarning(view) ? 'warning' : 'result';
		expect(kind).toBe(shown);
	});

	it('keeps the record in charge of its identity and takes the rest from the document', () => {
		const view = buildAnalysisView(
			{
				analysisId: 'a1',
				horseId: 'h1',
				gait: 'walk',
				direction: 'left_to_right',
				createdAt: '2026-01-02',
				note: 'n',
				errorMessage: ''
			},
			{ analysisId: 'other', horseId: 'x', gait: 'trot', fps: 60, note: 'doc', errorMessage: 'E_UPLOAD' }
		);
		expect(view).toMatchObject({
			id: 'a1',
			analysisId: 'a1',
			horseId: 'h1',
			gait: 'walk',
			fps: 60,
			note: 'doc',
			errorMessage: 'E_UPLOAD'
		});
		expect(displayedStatus({ status: '' }, null)).toBe('completed');
	});

	it('fills the leg pictures from the leg angles when the document has none', () => {
		const doc = withAngles({ frontLegAngles: { rightFrontFoot: [{ maxAngle: 30, frame: 4 }], leftFrontFoot: [] } });
		expect(doc.angles).toEqual({ rightfront: [30], leftfront: [], righthind: [], lefthind: [] });
		expect(doc.angleFrames).toEqual({ rightfront: [4], leftfront: [], righthind: [], lefthind: [] });
		const kept = { angles: { rightfront: [1] }, frontLegAngles: {} };
		expect(withAngles(kept)).toBe(kept);
	});

	it.each([
		['a failed analysis without text', '', true],
		['a service code', 'E_UPLOAD_RESULTS', true],
		['a video code', 'E_VIDEO_TOO_DARK', false],
		['any pass code', 'E_PASS_SOMETHING_NEW', false],
		['a sentence about two passes', 'The video holds 3 separate passes. It must show exactly two passes', false]
	])('%s is a failure of the %s side', (_, text, service) => {
		expect(isServiceFailure(text)).toBe(service);
	});

	it('finds the code in the warning first, then in the error', () => {
		expect(extractAnalysisErrorCode('fine', 'failed: E_VIDEO_TOO_DARK')).toBe('E_VIDEO_TOO_DARK');
		expect(extractAnalysisErrorCode(undefined, undefined)).toBeUndefined();
	});

	it.each([
		[
			'with a horse',
			'h 1',
			['/app', '/app/horses', '/app/horses/h%201', '/app/horses/h%201?tab=analyses', '/app/analyses/a1?horse=h%201']
		],
		['without', null, ['/app', '/app/analyses', '/app/analyses/a1']]
	])('breadcrumbs %s', (_, horse, hrefs) => {
		const crumbs = resultBreadcrumbs((k) => k, 'a1', horse, null, '1 Jan', horse ? '?horse=h%201' : '');
		expect(crumbs.map((c) => c.href)).toEqual(hrefs);
		if (horse) expect(crumbs[2]!.label).toBe('...');
	});
});

describe('the result video', () => {
	afterEach(() => vi.useRealTimers());
	const playable = (src: string) => ({ src, release: vi.fn() });
	function deps(over: Partial<ResultVideoDeps>): ResultVideoDeps & { calls: [string, boolean][] } {
		const calls: [string, boolean][] = [];
		const base: ResultVideoDeps = {
			getPoseOverlay: async () => null,
			getVideo: async () => null,
			getCleanVideoUrl: async () => 'clean-url',
			getAnalysisVideoUrl: async () => 'url',
			...over
		};
		return {
			...base,
			calls,
			getVideo: (key, getUrl, force) => {
				calls.push([key, force]);
				return base.getVideo(key, getUrl, force);
			}
		};
	}

	it('three failed attempts take at least 6 s, the later ones forced', async () => {
		vi.useFakeTimers();
		const d = deps({});
		let settled = false;
		const run = loadResultVideo('a1', 2, false, d).then((r) => ((settled = true), r));
		await vi.advanceTimersByTimeAsync(5999);
		expect(settled).toBe(false);
		await vi.advanceTimersByTimeAsync(1);
		const outcome = await run;
		expect(outcome).toEqual({ video: null, overlay: null, missing: false });
		expect(d.calls).toEqual([
			['a1-v2', false],
			['a1-v2', true],
			['a1-v2', true]
		]);
	});

	it('plays the clean video under an overlay, and drops an overlay whose clean video is missing', async () => {
		const overlay = { frames: [] };
		const withClean = deps({ getPoseOverlay: async () => overlay, getVideo: async (key) => playable(key) });
		expect(await loadResultVideo('a1', 0, false, withClean)).toMatchObject({ video: { src: 'a1-clean' }, overlay });

		const noClean = deps({
			getPoseOverlay: async () => overlay,
			getVideo: async (key) => (key.endsWith('-clean') ? null : playable(key))
		});
		expect(await loadResultVideo('a1', 0, false, noClean)).toMatchObject({ video: { src: 'a1' }, overlay: null });
		expect(noClean.calls).toEqual([
			['a1-clean', false],
			['a1', false]
		]);
	});

	it('stops at once, and says so, when the back end has no video for the analysis', async () => {
		const d = deps({ videoMissing: (id) => id === 'a1' });
		expect(await loadResultVideo('a1', 0, false, d)).toEqual({ video: null, overlay: null, missing: true });
		expect(d.calls).toEqual([['a1', false]]);
	});

	it('forces every download on a retry and takes an overlay error as none', async () => {
		const d = deps({
			getPoseOverlay: async () => Promise.reject(new Error('x')),
			getVideo: async (key) => playable(key)
		});
		expect(await loadResultVideo('a1', 0, true, d)).toMatchObject({ overlay: null });
		expect(d.calls).toEqual([['a1', true]]);
	});
});

describe('the administrator tools', () => {
	const view = { gait: 'trot', direction: 'left_to_right', createdAt: '2026-03-04T10:00:00' };

	it('reads a zone-less 10:00 as 10:00 UTC and shows it in local time', () => {
		expect(parseServerDate('2026-03-04T10:00:00')!.toISOString()).toBe('2026-03-04T10:00:00.000Z');
		expect(parseServerDate('2026-03-04T10:00:00+02:00')!.toISOString()).toBe('2026-03-04T08:00:00.000Z');
		const local = new Date(Date.UTC(2026, 2, 4, 10, 0));
		const two = (n: number) => String(n).padStart(2, '0');
		expect(localDateTimeField(view.createdAt)).toBe(
			`2026-${two(local.getMonth() + 1)}-${two(local.getDate())}T${two(local.getHours())}:00`
		);
		expect(localDateTimeField('not a date')).toBe('');
	});

	it.each([
		['no change', {}, {}],
		['the gait', { gait: 'walk' }, { gait: 'walk' }],
		['the direction', { direction: 'right_to_left' }, { direction: 'right_to_left' }],
		['an emptied field', { gait: '' }, {}]
	])('saving details with %s sends %j', (_, edit, changes) => {
		expect(detailChanges(view, { ...editedDetailsOf(view), ...edit })).toEqual(changes);
	});

	it('sends a changed date as the UTC form of the local time entered', () => {
		const changes = detailChanges(view, { ...editedDetailsOf(view), recordedAt: '2026-03-05T09:30' });
		expect(changes.createdAt).toBe(new Date(2026, 2, 5, 9, 30).toISOString());
	});

	it.each([
		['an object', '{"passes": []}', true],
		['an array', '[1, 2]', false],
		['null', 'null', false],
		['a number', '42', false],
		['a string', '"x"', false],
		['broken JSON', '{"a":', false]
	])('a replacement file holding %s is %s', (_, text, ok) => {
		expect(parseResultObject(bytes(text)) !== null).toBe(ok);
	});

	it('refuses a file that is not UTF-8', () => {
		expect(parseResultObject(new Uint8Array([0x7b, 0xff, 0x7d]))).toBeNull();
	});

	it.each([
		[{ code: 'ORIGINAL_VIDEO_NOT_FOUND' }, true],
		[{ body: { error: 'x', code: 'ORIGINAL_VIDEO_NOT_FOUND' } }, true],
		[{ body: 'ORIGINAL_VIDEO_NOT_FOUND' }, true],
		[{ code: 'OTHER' }, false]
	])('a missing original video in %j', (error, yes) => {
		expect(mentionsMissingOriginal(error)).toBe(yes);
	});
});
