import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const state = vi.hoisted(() => ({
	requests: [] as [string, unknown][],
	answers: {} as Record<string, unknown>,
	toasts: [] as string[]
}));
vi.mock('$lib/api/session-link', () => ({
	apiRequestData: vi.fn(async (path: string, options: { body?: unknown } = {}) => {
		state.requests.push([path, options.body]);
		return state.answers[path] ?? {};
	})
}));
vi.mock('$lib/cache/advanced-cache', () => ({
	advancedCache: { delete: vi.fn(async () => {}), clear: vi.fn(async () => {}) },
	CacheKeys: {
		ANALYSES: 'analyses',
		HORSE_ANALYSES: (id: string) => `horse-analyses-${id}`,
		ANALYSIS_DETAIL: (id: string) => `analysis-${id}`
	}
}));
vi.mock('$lib/offline/invalidation', () => ({ revalidateResources: vi.fn() }));
vi.mock('svelte-sonner', () => ({
	toast: {
		success: (t: string) => state.toasts.push(`success ${t}`),
		warning: (t: string) => state.toasts.push(`warning ${t}`),
		error: (t: string) => state.toasts.push(`error ${t}`)
	}
}));

import MoveAnalysesDialog from './MoveAnalysesDialog.svelte';

let instance: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 5; i++) await tick();
	await new Promise((r) => setTimeout(r, 0));
	flushSync();
};
const text = () => document.body.textContent ?? '';

beforeEach(() => {
	state.requests = [];
	state.answers = {};
	state.toasts = [];
});
afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.replaceChildren();
});

const analyses = [{ analysisId: 'a1', createdAt: '2026-03-04T10:00:00', gait: 'walk', status: 'completed' }];

describe('MoveAnalysesDialog', () => {
	it('asks nothing and shows "No horses found" without a known owner and search text', async () => {
		const target = document.createElement('div');
		document.body.append(target);
		instance = mount(MoveAnalysesDialog, {
			target,
			props: { open: true, analysisId: 'a1', horseId: 'h1', owner: null, horseAnalyses: analyses }
		});
		await settle();
		expect(state.requests).toEqual([]);
		expect(document.querySelector('[data-testid=move-empty]')!.textContent).toBe('No horses found');
	});

	it("lists the owner's other horses, and a move that skipped everything only warns, then closes", async () => {
		state.answers['/horses/manage/search'] = {
			items: [
				{ horseId: 'h1', name: 'Nova' },
				{ horseId: 'h2', name: 'Orion', analysisCount: 3 }
			]
		};
		state.answers['/analyses/manage/move'] = {
			moved: [],
			skipped: [{ reason: 'not_finished' }, { reason: 'not_finished' }],
			noticeDueAt: null
		};
		const onMoved = vi.fn();
		const target = document.createElement('div');
		document.body.append(target);
		instance = mount(MoveAnalysesDialog, {
			target,
			props: {
				open: true,
				analysisId: 'a1',
				horseId: 'h1',
				owner: { userId: 'u1', email: 'anna@example.com' },
				horseAnalyses: analyses,
				onMoved
			}
		});
		await settle();
		expect(state.requests).toEqual([['/horses/manage/search', { ownerId: 'u1' }]]);
		expect(document.querySelector('[data-testid=move-dialog][data-state=open]')).not.toBeNull();
		// The analysis's own horse is left out.
		expect(text()).toContain('Orion');
		expect(text()).not.toContain('Nova ·');
		const orion = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Orion'))!;
		orion.click();
		flushSync();
		const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Move 1 to Orion'))!;
		confirm.click();
		await settle();
		expect(state.requests.at(-1)).toEqual(['/analyses/manage/move', { analysisIds: ['a1'], horseId: 'h2' }]);
		expect(state.toasts).toEqual(['warning 2 not moved: not finished']);
		expect(onMoved).toHaveBeenCalledTimes(1);
		await vi.waitFor(() => expect(document.querySelector('[data-testid=move-dialog][data-state=open]')).toBeNull());
	});
});
