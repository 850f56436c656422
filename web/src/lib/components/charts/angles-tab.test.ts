import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { render, unmountAll } from './test-fixtures/render';

const getAllAngleImages = vi.fn();
vi.mock('$lib/services/file-caches', () => ({
	angleImageCache: { getAllAngleImages: (...a: unknown[]) => getAllAngleImages(...a) }
}));
const { default: AnglesTab } = await import('./AnglesTab.svelte');

const settle = async () => {
	await vi.advanceTimersByTimeAsync(0);
	flushSync();
};

beforeEach(() => {
	vi.useFakeTimers();
	getAllAngleImages.mockReset();
});
afterEach(() => {
	unmountAll();
	vi.useRealTimers();
});

const angles = { rightfront: [30.123, 31], leftfront: [], righthind: [28], lefthind: [27] };
const angleFrames = { rightfront: [95, 135], righthind: [110], lefthind: [120] };

describe('leg pictures', () => {
	it('asks the cache per foot and numbers the pictured steps by frame', async () => {
		getAllAngleImages.mockResolvedValue({ rightfront: ['a.png', null], righthind: ['c.png'], lefthind: ['d.png'] });
		const page = render(AnglesTab, { analysis: { analysisId: 'a-1', angles, angleFrames }, currentFrame: 120 });
		await settle();
		expect(getAllAngleImages).toHaveBeenCalledWith('a-1', { rightfront: 2, leftfront: 0, righthind: 1, lefthind: 1 });
		const order = (step: string) => page.querySelector(`[data-step="${step}"] [data-testid=step-order]`)?.textContent;
		expect([order('rightfront:0'), order('righthind:0'), order('lefthind:0'), order('rightfront:1')]).toEqual([
			'#1',
			'#2',
			'#3',
			undefined
		]);
		expect(page.querySelector('[data-step="rightfront:1"]')!.textContent).toContain('No image available');
		expect([...page.querySelectorAll('[data-current]')].map((e) => e.getAttribute('data-step'))).toEqual([
			'lefthind:0'
		]);
		expect(page.querySelector('[data-foot=leftfront]')!.textContent).toContain('No data for this leg.');
		expect(page.textContent).toContain('30.12°');
	});

	it('waits ten seconds for angles, then says there are none', async () => {
		const page = render(AnglesTab, { analysis: { analysisId: 'a-1' } });
		await settle();
		expect(page.querySelector('[data-testid=angles-loading]')!.textContent).toContain('Loading angle data...');
		await vi.advanceTimersByTimeAsync(9_999);
		flushSync();
		expect(page.querySelector('[data-testid=angles-error]')).toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		flushSync();
		expect(page.querySelector('[data-testid=angles-error]')!.textContent).toContain(
			'No angle data available for this analysis.'
		);
	});

	it.each([
		[{ analysisId: '' }, null, 'Invalid analysis ID'],
		[{ analysisId: 'a-1', angles }, new Error('quota exceeded'), 'quota exceeded'],
		[{ analysisId: 'a-1', angles }, 'bare failure', 'Failed to load the angle data.']
	])('shows %j failing with %s as an error box', async (analysis, failure, text) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		getAllAngleImages.mockRejectedValue(failure);
		const page = render(AnglesTab, { analysis });
		await settle();
		expect(page.querySelector('[data-testid=angles-error]')!.textContent).toContain(text);
		if (failure) expect(error).toHaveBeenCalledWith('Error loading angle images:', failure);
	});
});
