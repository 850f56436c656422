// The analyses table in jsdom: the back-end query it sends (debounced, cut,
// sorted by header clicks), the pager asking for rows it has not got, compare
// locking, what a row click does, and the delete of a pending analysis.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast }));
const deleteAnalysis = vi.hoisted(() => vi.fn(async () => ({})));
vi.mock('$lib/services/analyses', async (original) => ({ ...(await original<object>()), deleteAnalysis }));

import AnalysesTable from './AnalysesTable.svelte';
import { analysisBusyDialog } from '$lib/analysis/busy-dialog.svelte';
import { installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { videoQueue, type QueuedVideoUpload } from '$lib/upload';
import { signInAs } from '../../../../tests/signed-in';
import { wireForTests } from '$lib/testing/wiring';
import { compareHint, compareOff, nextSorting, toggleCompared, type AnalysisRow } from './analyses-table';
import { fillPlaceholders, lookupText } from '$lib/i18n/catalogue';
import en from '$lib/i18n/locales/en.json';

const row = (id: string, fields: Partial<AnalysisRow> = {}): AnalysisRow => ({
	analysisId: id,
	horseId: 'h-a',
	horseName: 'Stella',
	status: 'completed',
	gait: 'walk',
	createdAt: `2025-03-${String(10 + (Number(id.replace(/\D/g, '')) % 18)).padStart(2, '0')}T10:00:00Z`,
	...fields
});
const rows = (n: number, fields: Partial<AnalysisRow> = {}) =>
	Array.from({ length: n }, (_, i) => row(`a${i + 1}`, fields));

let component: Record<string, unknown> | null = null;
let stateKey = 0;
function show(props: Record<string, unknown>) {
	component = mount(AnalysesTable, { target: document.body, props: { stateKey: `test-${++stateKey}`, ...props } });
	flushSync();
}
const $ = (css: string) => document.querySelector<HTMLElement>(css);
const $$ = (css: string) => [...document.querySelectorAll<HTMLElement>(css)];
const type = (text: string) => {
	const input = $('[data-slot="analyses-search"]') as HTMLInputElement;
	input.value = text;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
};
const click = (css: string) => {
	const el = $(css);
	if (!el) throw new Error(`nothing at ${css}`);
	el.click();
	flushSync();
};

beforeEach(() => {
	wireForTests();
	vi.stubGlobal('matchMedia', (media: string) => ({
		matches: true,
		media,
		addEventListener() {},
		removeEventListener() {}
	}));
	installHostDouble();
	mockCommand('plugin:fs|exists', () => false);
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	analysisBusyDialog.close();
	uninstallHostDouble();
	vi.useRealTimers();
	vi.clearAllMocks();
});

describe('the back-end query', () => {
	it('"ab" then "abc" within 300 ms sends one query, for "abc"', () => {
		vi.useFakeTimers();
		const onQueryChange = vi.fn();
		show({ analyses: rows(3), serverQueryEnabled: true, onQueryChange });
		type('ab');
		vi.advanceTimersByTime(200);
		type('abc');
		vi.advanceTimersByTime(299);
		expect(onQueryChange).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		expect(onQueryChange.mock.calls).toEqual([[{ search: 'abc', sortBy: 'createdAt', sortDirection: 'desc' }]]);
	});

	it('a search of 101 characters is sent cut to its first 100', () => {
		vi.useFakeTimers();
		const onQueryChange = vi.fn();
		show({ analyses: rows(3), serverQueryEnabled: true, onQueryChange });
		type(`  ${'x'.repeat(100)}y`);
		vi.advanceTimersByTime(300);
		const sent = onQueryChange.mock.calls[0][0].search as string;
		expect(sent).toBe('x'.repeat(98));
		type('z'.repeat(101));
		vi.advanceTimersByTime(300);
		expect(onQueryChange.mock.calls[1][0].search).toBe('z'.repeat(100));
	});

	it('header clicks step the order and send it at once', () => {
		const onQueryChange = vi.fn();
		show({ analyses: rows(3), serverQueryEnabled: true, onQueryChange });
		const order = () => onQueryChange.mock.calls.at(-1)![0];
		click('[data-sort="createdAt"]');
		expect(order()).toEqual({ sortBy: 'createdAt', sortDirection: 'desc' });
		// jsdom measures nothing, so the compact column set is shown: anomalies stands in for gait.
		click('[data-sort="anomaliesDetected"]');
		expect(order()).toEqual({ sortBy: 'anomaliesDetected', sortDirection: 'asc' });
		click('[data-sort="anomaliesDetected"]');
		expect(order()).toEqual({ sortBy: 'anomaliesDetected', sortDirection: 'desc' });
		click('[data-sort="anomaliesDetected"]');
		expect(order()).toEqual({ sortBy: 'createdAt', sortDirection: 'desc' });
		click('[data-sort="horse"]');
		expect(order()).toEqual({ sortBy: 'horseName', sortDirection: 'asc' });
		expect(onQueryChange).toHaveBeenCalledTimes(5);
	});

	it.each([
		[[{ id: 'createdAt', desc: true }], 'createdAt', [{ id: 'createdAt', desc: true }]],
		[[{ id: 'createdAt', desc: true }], 'status', [{ id: 'status', desc: false }]],
		[[{ id: 'status', desc: false }], 'status', [{ id: 'status', desc: true }]],
		[[{ id: 'status', desc: true }], 'quality', [{ id: 'quality', desc: false }]]
	])('the order %j clicked on %s becomes %j', (from, column, to) => {
		expect(nextSorting(from, column)).toEqual(to);
	});

	it('a remembered non-default state sends its query when the table is created again', () => {
		const onQueryChange = vi.fn();
		show({ analyses: rows(3), serverQueryEnabled: true, onQueryChange, stateKey: 'kept' });
		click('[data-sort="anomaliesDetected"]');
		unmount(component!);
		onQueryChange.mockClear();
		show({ analyses: rows(3), serverQueryEnabled: true, onQueryChange, stateKey: 'kept' });
		expect(onQueryChange.mock.calls).toEqual([[{ sortBy: 'anomaliesDetected', sortDirection: 'asc' }]]);
	});
});

describe('paging', () => {
	it('12 loaded of 40 offers 8 pages; page 4 asks for 25 rows once and waits for them', () => {
		const onNeedMore = vi.fn();
		show({ analyses: rows(12), serverQueryEnabled: true, hasMore: true, totalCount: 40, onNeedMore });
		expect($$('[data-page]').map((b) => b.textContent!.trim())).toEqual(['1', '2', '8']);
		click('[data-page="2"]');
		click('[data-action="next-page"]');
		onNeedMore.mockClear();
		click('[data-page="4"]');
		expect(onNeedMore.mock.calls).toEqual([[25]]);
		expect($('[data-slot="rows-loading"]')?.textContent).toContain('Loading...');
		expect($$('[data-page]').map((b) => b.textContent!.trim())).toEqual(['1', '3', '4', '5', '8']);
	});

	it('a local search filters the rows on the device and the pager follows', () => {
		const list = [...rows(6), row('b1', { horseName: 'Orion', gait: 'trot' })];
		show({ analyses: list });
		expect($$('[data-page]')).toHaveLength(2);
		type('orion');
		expect($$('[data-analysis-row]').map((r) => r.dataset.analysisRow)).toEqual(['b1']);
		expect($('[data-slot="analyses-pages"]')).toBeNull();
		type('nobody');
		expect($('[data-slot="no-results"]')?.textContent).toContain('No results');
	});
});

describe('compare mode', () => {
	const t = (key: string, params?: Record<string, unknown>) =>
		fillPlaceholders(lookupText(en, key) ?? key, (params ?? {}) as Record<string, string>);

	it('the first selection locks horse and gait; other rows are dimmed and inert until it is removed', () => {
		const list = [row('a1'), row('a2', { gait: 'trot' }), row('a3', { horseId: 'h-b', horseName: 'Orion' }), row('a4')];
		const onToggleCompare = vi.fn();
		let state = toggleCompared(compareOff(), 'a1', 'h-a', 'walk');
		show({
			analyses: list,
			compareMode: true,
			selectedCompareIds: state.selected,
			lockedHorseId: state.lockedHorseId,
			lockedGait: state.lockedGait,
			onToggleCompare
		});
		expect(
			$$('[data-inert="true"]')
				.map((r) => r.dataset.analysisRow)
				.sort()
		).toEqual(['a2', 'a3']);
		click('[data-analysis-row="a3"]');
		click('[data-analysis-row="a2"]');
		expect(onToggleCompare).not.toHaveBeenCalled();
		expect(($('[data-compare-check="a3"]') as HTMLInputElement).disabled).toBe(true);
		click('[data-analysis-row="a4"]');
		expect(onToggleCompare.mock.calls).toEqual([['a4', 'h-a', 'walk']]);

		state = toggleCompared(state, 'a1', 'h-a', 'walk');
		expect(state).toEqual({ on: false, selected: [], lockedHorseId: null, lockedGait: null });
	});

	it.each([
		[0, null, false, 'Select at least 2 analyses of the same horse and gait to compare'],
		[1, 'walk', false, '1 Compare · Walk only · Select at least 2 analyses of the same horse and gait to compare'],
		[2, 'trot', true, '2 Compare · Trot only'],
		[3, null, true, '3 Compare']
	])('with %i selected (gait %s, horse page %s) the hint reads %j', (count, gait, onHorse, text) => {
		expect(compareHint(t, count, gait, onHorse)).toBe(text);
	});
});

describe('rows', () => {
	it('a pending row opens the unsent dialog, a processing row the in-progress notice, an openable one its page', async () => {
		const list = [
			row('p1', { status: 'pending' }),
			row('q1', { status: 'in_queue' }),
			row('c1'),
			row('f1', { status: 'failed' })
		];
		show({ analyses: list, horse: { horseId: 'h-a', name: 'Stella' } });
		// A horse's own table leaves the horse column out and its links carry the horse.
		expect($('[data-sort="horse"]')).toBeNull();
		click('[data-analysis-row="p1"] td');
		await vi.waitFor(() =>
			expect(analysisBusyDialog.state).toMatchObject({
				kind: 'unsent',
				hasLocalVideo: false,
				analysis: { analysisId: 'p1' }
			})
		);
		click('[data-analysis-row="q1"] td');
		expect(toast.info).toHaveBeenCalledWith('Analysis In Progress', {
			description: 'This analysis is still being processed. Please check back in a few minutes.'
		});
		click('[data-analysis-row="c1"] td');
		click('[data-analysis-row="f1"] td');
		expect(goto.mock.calls).toEqual([['/app/analyses/c1?horse=h-a'], ['/app/analyses/f1?horse=h-a']]);
		// A failed analysis without usable steps: no values, and the red mark instead of the arrow.
		expect($('[data-analysis-row="f1"] [data-state-mark="failed"]')).not.toBeNull();
		expect($('[data-analysis-row="p1"] [data-state-mark="pending"]')).not.toBeNull();
	});

	it('deleting a pending analysis also removes its queued upload, and the row goes at once', async () => {
		await signInAs('u1');
		const queued: QueuedVideoUpload = {
			id: 'vq_1',
			ownerUserId: 'u1',
			horseId: 'h-a',
			direction: 'unknown',
			gait: 'walk',
			localVideoPath: '/x.mp4',
			fileName: 'x.mp4',
			fileSize: 1,
			createdAt: Date.parse('2025-03-11T10:00:30Z'),
			status: 'retry_wait',
			retries: 1
		};
		vi.spyOn(videoQueue, 'getQueue').mockReturnValue([queued]);
		const removeItem = vi.spyOn(videoQueue, 'removeItem').mockResolvedValue();
		const list = [row('a1', { status: 'pending' }), row('a2')];
		show({ analyses: list });
		click('[data-analysis-row="a1"] [data-action="analysis-menu"]');
		await vi.waitFor(() => expect($('[data-action="delete-analysis"]')).not.toBeNull());
		click('[data-action="delete-analysis"]');
		await vi.waitFor(() => expect($('[data-action="confirm-delete-analysis"]')).not.toBeNull());
		click('[data-action="confirm-delete-analysis"]');
		await vi.waitFor(() => expect(toast.success).toHaveBeenCalledWith('Analysis deleted successfully'));
		expect(deleteAnalysis).toHaveBeenCalledWith('a1');
		expect(removeItem.mock.calls).toEqual([['vq_1']]);
		flushSync();
		expect($$('[data-analysis-row]').map((r) => r.dataset.analysisRow)).toEqual(['a2']);
	});

	it('a failed back-end delete keeps the row, the upload and the dialog', async () => {
		deleteAnalysis.mockRejectedValueOnce(new Error('API error 500'));
		const removeItem = vi.spyOn(videoQueue, 'removeItem').mockResolvedValue();
		show({ analyses: [row('a1', { status: 'pending' })] });
		click('[data-action="analysis-menu"]');
		await vi.waitFor(() => expect($('[data-action="delete-analysis"]')).not.toBeNull());
		click('[data-action="delete-analysis"]');
		await vi.waitFor(() => expect($('[data-action="confirm-delete-analysis"]')).not.toBeNull());
		click('[data-action="confirm-delete-analysis"]');
		await vi.waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to delete analysis. Please try again.'));
		expect(removeItem).not.toHaveBeenCalled();
		expect($('[data-slot="delete-analysis-dialog"]')).not.toBeNull();
		expect($('[data-analysis-row="a1"]')).not.toBeNull();
	});
});
