import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const calls = vi.hoisted(() => ({
	details: [] as unknown[][],
	notes: [] as unknown[][],
	fail: false,
	toasts: [] as string[]
}));
vi.mock('$lib/services/analyses', () => ({
	updateAnalysisDetails: vi.fn(async (...args: unknown[]) => {
		calls.details.push(args);
		if (calls.fail) throw new Error('offline');
		return {};
	}),
	updateAnalysisNote: vi.fn(async (...args: unknown[]) => {
		calls.notes.push(args);
		if (calls.fail) throw new Error('offline');
		return {};
	})
}));
vi.mock('svelte-sonner', () => ({ toast: { error: (text: string) => calls.toasts.push(text), success: () => {} } }));
vi.mock('$lib/services/users', () => ({ getCurrentUserProfile: async () => ({ userRoles: [] }) }));
vi.mock('$lib/api/session-link', () => ({ getCurrentUserId: () => 'u-owner' }));

import AnalysisConditionsEditor from './AnalysisConditionsEditor.svelte';
import AnalysisInfoTable from './AnalysisInfoTable.svelte';

let mounted: Record<string, unknown>[] = [];
function render(component: any, props: Record<string, unknown>) {
	const target = document.createElement('div');
	document.body.append(target);
	mounted.push(mount(component, { target, props }));
	flushSync();
	return target;
}
const settle = async () => {
	for (let i = 0; i < 5; i++) await tick();
	await new Promise((r) => setTimeout(r, 0));
	flushSync();
};
const pressed = (root: HTMLElement, field: string) =>
	[...root.querySelectorAll(`[data-condition=${field}] [aria-pressed=true]`)].map(
		(b) => (b as HTMLElement).dataset.choice
	);

beforeEach(() => {
	calls.details = [];
	calls.notes = [];
	calls.fail = false;
	calls.toasts = [];
});
afterEach(() => {
	for (const m of mounted) unmount(m);
	mounted = [];
	document.body.replaceChildren();
});

describe('AnalysisConditionsEditor', () => {
	it('sends only the changed field and shows the choice at once', async () => {
		const root = render(AnalysisConditionsEditor, {
			analysis: { analysisId: 'a1', nerveBlock: true, surface: 'soft' }
		});
		(root.querySelector('[data-condition=nerveBlock] [data-choice=yes]') as HTMLElement).click();
		flushSync();
		expect(pressed(root, 'nerveBlock')).toEqual([]);
		(root.querySelector('[data-condition=surface] [data-choice=soft]') as HTMLElement).click();
		(root.querySelector('[data-condition=flexionTest] [data-choice=no]') as HTMLElement).click();
		await settle();
		expect(calls.details).toEqual([
			['a1', { nerveBlock: null }],
			['a1', { surface: null }],
			['a1', { flexionTest: false }]
		]);
	});

	it('puts the record back and says so when a save fails', async () => {
		calls.fail = true;
		const root = render(AnalysisConditionsEditor, { analysis: { analysisId: 'a1', surface: 'soft' } });
		(root.querySelector('[data-condition=surface] [data-choice=hard]') as HTMLElement).click();
		flushSync();
		expect(pressed(root, 'surface')).toEqual(['hard']);
		await settle();
		expect(pressed(root, 'surface')).toEqual(['soft']);
		expect(calls.toasts).toEqual(["Couldn't save the recording conditions. Try again."]);
	});

	it('offers "not given" in the shoeing list only while shoeing is set', () => {
		const unset = render(AnalysisConditionsEditor, { analysis: { analysisId: 'a1' } });
		const options = (root: HTMLElement) =>
			[...root.querySelectorAll('[data-condition=shoeing] option:not([disabled])')].map(
				(o) => (o as HTMLOptionElement).value
			);
		expect(options(unset)).toEqual(['fresh', 'mid', 'due', 'barefoot']);
		const set = render(AnalysisConditionsEditor, { analysis: { analysisId: 'a1', shoeing: 'due' } });
		expect(options(set)).toEqual(['fresh', 'mid', 'due', 'barefoot', '']);
	});

	it('shows labels or "—" when not editable, and a disabled note area in the form', () => {
		const root = render(AnalysisConditionsEditor, {
			analysis: { analysisId: 'a1', surface: 'hard', flexionTest: true },
			editable: false
		});
		expect([...root.querySelectorAll('[data-testid=condition-value]')].map((e) => e.textContent)).toEqual([
			'Hard',
			'—',
			'—',
			'—',
			'Yes'
		]);
		expect((root.querySelector('textarea') as HTMLTextAreaElement).disabled).toBe(true);
	});
});

describe('AnalysisInfoTable note', () => {
	const analysis = { analysisId: 'a1', userId: 'u-owner', gait: 'walk', note: 'Old note' };

	it('saves a note of only blanks as null and removes it', async () => {
		const root = render(AnalysisInfoTable, { horse: { horseId: 'h1', name: 'Nova' }, analysis });
		await settle();
		(root.querySelector('[data-testid=note-edit]') as HTMLElement).click();
		flushSync();
		const area = root.querySelector('[data-row=note] textarea') as HTMLTextAreaElement;
		area.value = '    ';
		area.dispatchEvent(new Event('input'));
		(root.querySelector('[data-testid=note-save]') as HTMLElement).click();
		await settle();
		expect(calls.notes).toEqual([['a1', null]]);
		expect(root.querySelector('[data-testid=note-text]')!.textContent).toBe('No note');
	});

	it('keeps edit mode and the text when the save fails', async () => {
		calls.fail = true;
		const root = render(AnalysisInfoTable, { horse: { horseId: 'h1', name: 'Nova' }, analysis });
		await settle();
		(root.querySelector('[data-testid=note-edit]') as HTMLElement).click();
		flushSync();
		const area = root.querySelector('[data-row=note] textarea') as HTMLTextAreaElement;
		area.value = 'New';
		area.dispatchEvent(new Event('input'));
		(root.querySelector('[data-testid=note-save]') as HTMLElement).click();
		await settle();
		expect((root.querySelector('[data-row=note] textarea') as HTMLTextAreaElement).value).toBe('New');
		expect(calls.toasts).toEqual(["Couldn't save the note. Try again."]);
	});

	it('offers no pencil to someone who is neither the owner nor an administrator', async () => {
		const root = render(AnalysisInfoTable, { horse: null, analysis: { ...analysis, userId: 'u-else' } });
		await settle();
		expect(root.querySelector('[data-testid=note-edit]')).toBeNull();
		expect(root.querySelectorAll('[data-testid=condition-value]')).toHaveLength(5);
	});
});
