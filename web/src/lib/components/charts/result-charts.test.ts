import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { render, unmountAll } from './test-fixtures/render';
import { makeGaitResult } from '../../../../../tools/gen_gait_result.mjs';
import AnglesPerTimeChart from './AnglesPerTimeChart.svelte';
import BackCurveChart from './BackCurveChart.svelte';
import CroupBobbingChart from './CroupBobbingChart.svelte';
import HeadNoseAngleChart from './HeadNoseAngleChart.svelte';
import HeadWitherSummary from './HeadWitherSummary.svelte';
import VerticalSymmetryCard from './VerticalSymmetryCard.svelte';

// The charts prepare their rows in a timer after the first paint: run it, then draw.
const prepared = async () => {
	await vi.runOnlyPendingTimersAsync();
	flushSync();
};

beforeEach(() => {
	vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
	unmountAll();
	vi.useRealTimers();
	vi.restoreAllMocks();
});

describe('charts without data', () => {
	it.each([
		[AnglesPerTimeChart, 'No body parts data available for angles chart', 'No joint angle data available.'],
		[BackCurveChart, 'No body parts data available for chart', 'No back curve data available.']
	])('show their empty box and log why', async (Chart, line, text) => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const page = render(Chart, { data: { analysis: { passes: [] } } });
		await prepared();
		expect(warn).toHaveBeenCalledWith(line);
		expect(page.querySelector('[data-testid=chart-no-data]')?.textContent).toContain(text);
	});

	it('logs a croup chart without its parts and still draws its legends', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const page = render(CroupBobbingChart, {
			data: { analysis: { stabilizedBodyPartsData: { head: [{ x: 1, y: 2 }] } } }
		});
		await prepared();
		expect(warn).toHaveBeenCalledWith('No croup or hind feet data available');
		expect(page.querySelectorAll('[data-series-toggle]')).toHaveLength(3);
	});

	it.each([
		[HeadNoseAngleChart, { headNoseAngles: 'not a list' }],
		[HeadWitherSummary, { chartData: { 0: { headWitherAngles: [{ frame: 1, angle: 'x' }] } }, passes: null }],
		[VerticalSymmetryCard, { analysis: { chartData: 7, passes: 'x' }, kind: 'head' }]
	])('take malformed documents as no data', (Chart, props) => {
		const page = render(Chart, props);
		expect(page.querySelector('[data-testid=chart-no-data]')).not.toBeNull();
	});
});

describe('charts of the generated walk', () => {
	const doc = makeGaitResult({ bodyPoints: true }) as Record<string, any>;

	it('hides a series from the plot and the domain when its legend button is pressed', async () => {
		const page = render(CroupBobbingChart, { data: { analysis: doc }, pass: doc.passes[1], videoFrameOffset: 300 });
		await prepared();
		const root = page.querySelector('[data-chart-type=croup-bobbing]')!;
		expect(root.getAttribute('data-rows')).toBe('300');
		page.querySelector<HTMLButtonElement>('[data-series-toggle=croup]')!.click();
		flushSync();
		expect(page.querySelector('[data-series-toggle=croup]')!.getAttribute('aria-pressed')).toBe('false');
	});

	it('shows the head card’s verdict on the left fore from the engine', () => {
		const page = render(VerticalSymmetryCard, { analysis: doc, kind: 'head' });
		expect(page.querySelector('[data-testid=verdict]')!.textContent!.trim()).toBe('Look into the left front leg.');
		expect(page.querySelectorAll('[data-bar]')).toHaveLength(2);
	});
});
