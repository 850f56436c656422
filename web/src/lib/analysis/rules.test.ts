// The rules around an analysis list and the busy dialog: display status,
// service versus video failures, matching a local upload with a pending
// analysis, the panels' rows, discarding, and which form the dialog opens in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const getAnalysesPage = vi.hoisted(() => vi.fn());
const deleteAnalysis = vi.hoisted(() => vi.fn());
const queue = vi.hoisted(() => ({ items: [] as object[], removeItem: vi.fn(), sending: new Set<string>() }));
vi.mock('$lib/services/analyses', async (original) => ({
	...(await original<typeof import('$lib/services/analyses')>()),
	getAnalysesPage,
	deleteAnalysis
}));
vi.mock('$lib/api/session-link', async (original) => ({
	...(await original<typeof import('$lib/api/session-link')>()),
	getCurrentUserId: () => 'me'
}));
vi.mock('$lib/upload/video-queue', async (original) => ({
	...(await original<typeof import('$lib/upload/video-queue')>()),
	videoQueue: {
		getQueue: () => queue.items.map((i) => ({ ...i })),
		removeItem: queue.removeItem,
		isSending: (id: string) => queue.sending.has(id)
	}
}));

import { analysisBusyDialog } from '$lib/analysis/busy-dialog.svelte';
import type { QueuedVideoUpload } from '$lib/upload/queue-items';
import {
	checkCanStartNewAnalysis,
	discardAllUnsentAnalyses,
	discardUnsentAnalysis,
	matchesServerAnalysis,
	showAnalysisBusyDialog,
	showUnsentAnalysisDialog
} from './busy';
import { analysisDisplayStatus, hasAnalysisResult, isAnalysisInProgress } from '$lib/services/display-status';
import { isServiceFailure, serviceReasonKey } from './failure';
import { keptPanelRows, queuedPanelRows } from './panels';

const NOON = Date.parse('2026-06-01T12:00:00Z');

function upload(id: string, fields: Partial<QueuedVideoUpload> = {}): QueuedVideoUpload {
	return {
		id,
		ownerUserId: 'me',
		horseId: 'h1',
		direction: 'unknown',
		gait: 'walk',
		localVideoPath: `/q/${id}.mp4`,
		fileName: `${id}.mp4`,
		fileSize: 5,
		createdAt: NOON,
		status: 'queued',
		retries: 0,
		...fields
	};
}
const pending = (analysisId: string, offsetMs: number, fields: Record<string, unknown> = {}) => ({
	analysisId,
	status: 'pending',
	horseId: 'h1',
	createdAt: new Date(NOON + offsetMs).toISOString(),
	...fields
});

beforeEach(() => {
	queue.items = [];
	queue.sending.clear();
	queue.removeItem.mockReset();
	getAnalysesPage.mockReset();
	deleteAnalysis.mockReset();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => analysisBusyDialog.close());

describe('analysisDisplayStatus, hasAnalysisResult and isAnalysisInProgress', () => {
	it.each([
		['pending with any steps', { status: 'pending', steps: { a: 0 } }, 'pending', false, false],
		['processing', { status: 'processing' }, 'processing', false, true],
		['in_queue', { status: 'in_queue' }, 'processing', false, true],
		['completed, steps 1,2,3', { status: 'completed', steps: { a: 1, b: 2, c: 3 } }, 'completed', true, false],
		['completed, steps 1,1', { status: 'completed', steps: { a: 1, b: 1 } }, 'warning', true, false],
		['completed, steps 2,0,5', { status: 'completed', steps: { a: 2, b: 0, c: 5 } }, 'failed', false, false],
		['completed, empty steps', { status: 'completed', steps: {} }, 'failed', false, false],
		['completed, only non-numeric steps', { status: 'completed', steps: { a: 'x' } }, 'failed', false, false],
		['completed without steps', { status: 'completed' }, 'completed', true, false],
		['empty status', { status: '' }, 'completed', true, false],
		['another status passes', { status: 'archived' }, 'archived', true, false],
		['failed with usable steps opens', { status: 'failed', steps: { a: 1, b: 1, c: 1 } }, 'failed', true, false],
		['failed without steps', { status: 'failed' }, 'failed', false, false],
		['warning stays warning', { status: 'warning' }, 'warning', true, false]
	])('%s', (_name, analysis, shown, openable, running) => {
		expect(analysisDisplayStatus(analysis)).toBe(shown);
		expect(analysisDisplayStatus({ ...analysis, status: shown })).toBe(shown);
		expect(hasAnalysisResult(analysis)).toBe(openable);
		expect(isAnalysisInProgress(analysis)).toBe(running);
	});
});

describe('isServiceFailure', () => {
	it.each([
		['E_PASS_SINGLE', false],
		['E_PASS_WHATEVER_NEW', false],
		['E_FRAMING_TOO_CLOSE', false],
		['E_VIDEO_TOO_DARK', false],
		['E_VIDEO_DOWNLOAD', true],
		['E_VIDEO_CONVERT', true],
		['E_GPU_UNAVAILABLE', true],
		['E_UPLOAD_RESULTS', true],
		['E_UNEXPECTED then E_PASS_SINGLE later', false],
		['The clip has 3 separate passes. It must show exactly two passes', false],
		['Moves in both passes. It must go one way', false],
		['Analysis timed out - took longer than expected', true],
		['', true]
	])('%s → %s', (message, service) => {
		expect(isServiceFailure(message)).toBe(service);
	});

	it.each([
		['Analysis timed out - took longer than expected', 'analysis.failure.serviceReasonTimeout'],
		['TIMEOUT', 'analysis.failure.serviceReasonTimeout'],
		['a little problem', 'analysis.failure.serviceReasonTimeout'],
		['E_GPU_UNAVAILABLE', 'analysis.failure.serviceReasonGeneric'],
		[undefined, 'analysis.failure.serviceReasonGeneric']
	])('the service reason of %s', (message, key) => {
		expect(serviceReasonKey(message)).toBe(key);
	});
});

describe('matching an upload with a pending analysis', () => {
	it.each([
		['59 minutes before', pending('a', -59 * 60_000), true],
		['exactly one hour before', pending('a', -3_600_000), true],
		['one hour and 1 ms before', pending('a', -3_600_001), false],
		['61 minutes before', pending('a', -61 * 60_000), false],
		['exactly one minute after', pending('a', 60_000), true],
		['one minute and 1 ms after', pending('a', 60_001), false],
		['two minutes after', pending('a', 120_000), false],
		['another horse', pending('a', 0, { horseId: 'h2' }), false],
		['processing', pending('a', 0, { status: 'processing' }), false],
		['a date that cannot be read', pending('a', 0, { createdAt: 'soon' }), false]
	])('%s: %s', (_name, analysis, matches) => {
		expect(matchesServerAnalysis(upload('u'), analysis)).toBe(matches);
	});
});

describe('the panels', () => {
	it('lists own unsent uploads newest first, of the horse, without one a listed pending analysis stands for', () => {
		const items = [
			upload('old', { createdAt: NOON - 10_000 }),
			upload('new', { createdAt: NOON + 5 * 3_600_000 }),
			upload('failed', { status: 'failed_permanent' }),
			upload('theirs', { ownerUserId: 'other' }),
			upload('other-horse', { horseId: 'h2' }),
			upload('sending', { status: 'uploading', createdAt: NOON + 3 * 3_600_000 })
		];
		expect(queuedPanelRows(items).map((i) => i.id)).toEqual(['new', 'sending', 'other-horse', 'old']);
		expect(queuedPanelRows(items, [], 'h1').map((i) => i.id)).toEqual(['new', 'sending', 'old']);
		// Created ten minutes after the upload: not the same analysis; within the window it is.
		expect(queuedPanelRows(items, [pending('p', 10 * 60_000)], 'h1').map((i) => i.id)).toEqual([
			'new',
			'sending',
			'old'
		]);
		expect(queuedPanelRows(items, [pending('p', 0)], 'h1').map((i) => i.id)).toEqual(['new', 'sending']);
	});

	it('keeps the kept videos of the horse', () => {
		const videos = [
			{ id: 'k1', horseId: 'h1', createdAt: NOON },
			{ id: 'k2', horseId: 'h2', createdAt: NOON }
		];
		expect(keptPanelRows(videos, 'h2').map((v) => v.id)).toEqual(['k2']);
		expect(keptPanelRows(videos).map((v) => v.id)).toEqual(['k1', 'k2']);
	});
});

describe('discarding unsent analyses', () => {
	it('deletes the matching pending analysis first, then the upload; a failed delete removes nothing', async () => {
		const item = upload('u1');
		deleteAnalysis.mockRejectedValueOnce(new Error('503'));
		await expect(discardUnsentAnalysis({ item, analyses: [pending('p1', 0)] })).rejects.toThrow('503');
		expect(queue.removeItem).not.toHaveBeenCalled();
		await discardUnsentAnalysis({ item, analyses: [pending('p1', 0)] });
		expect(deleteAnalysis).toHaveBeenLastCalledWith('p1');
		expect(queue.removeItem).toHaveBeenCalledWith('u1');
	});

	it('a pending analysis not in the list: only the upload goes; already deleted at the back end: no second delete', async () => {
		await discardUnsentAnalysis({ item: upload('u1') });
		queue.items = [upload('u2')];
		await discardUnsentAnalysis({ analysis: pending('p2', 0), serverDeleted: true });
		expect(deleteAnalysis).not.toHaveBeenCalled();
		expect(queue.removeItem.mock.calls).toEqual([['u1'], ['u2']]);
	});

	it('an upload being sent goes too: the analysis at the back end, then the queue stops and removes it', async () => {
		await discardUnsentAnalysis({ item: upload('u1', { status: 'uploading' }), analyses: [pending('p1', 0)] });
		expect(deleteAnalysis).toHaveBeenCalledWith('p1');
		expect(queue.removeItem).toHaveBeenCalledWith('u1');
	});

	it('discarding all: each upload with its pending analysis, then every other pending one', async () => {
		queue.items = [upload('u1')];
		await discardAllUnsentAnalyses([
			pending('p1', 0),
			pending('p2', -2 * 3_600_000),
			{ analysisId: 'c', status: 'completed' }
		]);
		expect(deleteAnalysis.mock.calls).toEqual([['p1'], ['p2']]);
		expect(queue.removeItem.mock.calls).toEqual([['u1']]);
	});
});

describe('the busy dialog', () => {
	it.each([
		[
			'an own queued upload beside a processing analysis: unsent with the local video',
			[upload('u1')],
			[{ analysisId: 'r', status: 'processing' }],
			{ kind: 'unsent', hasLocalVideo: true }
		],
		[
			'a pending analysis only: unsent, not on this device',
			[],
			[pending('p', 0)],
			{ kind: 'unsent', hasLocalVideo: false }
		],
		[
			'a pending and a processing one: running with the processing one',
			[],
			[pending('p', 0), { analysisId: 'r', status: 'processing' }],
			{ kind: 'running', analysisId: 'r' }
		],
		[
			'nothing pending or running: running without an analysis',
			[upload('f', { status: 'failed_permanent' })],
			[],
			{ kind: 'running' }
		]
	])('%s', async (_name, items, analyses, expected) => {
		queue.items = items;
		getAnalysesPage.mockResolvedValue({ items: analyses });
		await showAnalysisBusyDialog();
		expect(getAnalysesPage).toHaveBeenCalledWith(1, 10);
		expect(analysisBusyDialog.state).toMatchObject(expected);
		if (expected.kind === 'running' && !('analysisId' in expected))
			expect(analysisBusyDialog.state).not.toHaveProperty('analysisId');
	});

	it('a failed list read counts as empty', async () => {
		getAnalysesPage.mockRejectedValue(new Error('offline'));
		await showAnalysisBusyDialog();
		expect(analysisBusyDialog.state).toEqual({ kind: 'running' });
	});

	it('checkCanStartNewAnalysis: ok without an own unsent upload, busy (and the dialog) with one', async () => {
		queue.items = [upload('f', { status: 'failed_permanent' }), upload('t', { ownerUserId: 'other' })];
		expect(await checkCanStartNewAnalysis()).toBe('ok');
		expect(analysisBusyDialog.state).toBeNull();
		queue.items = [upload('w', { status: 'retry_wait' })];
		getAnalysesPage.mockResolvedValue({ items: [] });
		expect(await checkCanStartNewAnalysis()).toBe('busy');
		expect(analysisBusyDialog.state).toMatchObject({ kind: 'unsent', hasLocalVideo: true });
	});

	it('opens the unsent form for one pending analysis', () => {
		queue.items = [upload('u1')];
		const analysis = pending('p', 30_000);
		showUnsentAnalysisDialog(analysis);
		expect(analysisBusyDialog.state).toEqual({ kind: 'unsent', hasLocalVideo: true, analyses: [analysis], analysis });
	});
});
