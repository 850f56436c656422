// The diary tab over a stand-in diary service: who may change which entry, the
// search across categories, and the assistant's summary.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { installHostDouble, uninstallHostDouble } from '$lib/host/testing';
import type { DiaryEntry } from '$lib/services/diary';

const service = vi.hoisted(() => ({
	entries: [] as unknown[],
	getOfflineDiaries: vi.fn(async () => [] as unknown[]),
	refreshFailed: false,
	getDiaries: vi.fn(async () => service.entries),
	loadDiaries: vi.fn(async () => ({ entries: service.entries, refreshFailed: service.refreshFailed })),
	createDiaryEntry: vi.fn(),
	updateDiaryEntry: vi.fn(),
	deleteDiaryEntry: vi.fn()
}));
const memory = vi.hoisted(() => ({ getHorseAiMemory: vi.fn() }));

vi.mock('$lib/services/diary', () => ({ diaryService: service }));
vi.mock('$lib/services/ai-memory', () => memory);
vi.mock('$lib/api/session-link', async (original) => ({
	...(await original<typeof import('$lib/api/session-link')>()),
	getCurrentUserId: () => 'u-me'
}));

const { default: DiaryTab } = await import('./DiaryTab.svelte');

Object.assign(Element.prototype, {
	hasPointerCapture: () => false,
	setPointerCapture: () => {},
	releasePointerCapture: () => {}
});

let instance: Record<string, unknown> | null = null;

const entry = (diaryId: string, category: string, slots: Record<string, string>, by = 'u-me'): DiaryEntry =>
	({
		diaryId,
		id: diaryId,
		horseId: 'h1',
		category,
		createdAt: '2024-05-02T10:00:00Z',
		updatedAt: '2024-05-02T10:00:00Z',
		createdByUserId: by,
		...slots
	}) as DiaryEntry;

async function settle(): Promise<void> {
	for (let i = 0; i < 10; i++) {
		await Promise.resolve();
		await tick();
	}
	flushSync();
}

async function render(props: Record<string, unknown>): Promise<HTMLElement> {
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(DiaryTab, { target, props: { horse: { horseId: 'h1', name: 'Stella' }, ...props } });
	await settle();
	return target;
}

const sections = (root: HTMLElement) =>
	[...root.querySelectorAll<HTMLElement>('[data-slot="diary-section"]')].map((s) => s.dataset.category);

beforeEach(() => {
	installHostDouble();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	service.refreshFailed = false;
	service.entries = [
		entry('b1', 'boarding', { field1: 'Oak Yard', field3: '2024-01-01', field6: 'hay,bedding' }),
		entry('s1', 'shoeing', { field1: 'normal', field2: '2024-05-02', field4: 'Tom' }, 'u-other'),
		entry('s2', 'shoeing', { field1: 'trimming', field2: '2024-06-02' }),
		entry('g1', 'general', { field1: 'hidden' })
	];
	memory.getHorseAiMemory.mockClear();
	memory.getHorseAiMemory.mockResolvedValue({
		diarySummary: 'Stella is shod every six weeks.',
		updatedAt: '2024-06-01T08:00:00Z'
	});
});

afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.innerHTML = '';
	uninstallHostDouble();
});

describe('diary tab', () => {
	it.each([
		[
			'with nothing on the device',
			[] as string[],
			'diary-load-failed',
			'The diary could not be loaded. Please try again.',
			undefined
		],
		[
			'over the device’s copy',
			['b1'],
			'diary-refresh-failed',
			"The diary could not be refreshed. You're seeing the copy saved on this device.",
			1
		]
	])(
		'says so when the back end fails %s, gives no count of nothing, and tries again on Retry',
		async (_name, kept, slot, text, count) => {
			const copy = service.entries.filter((e) => kept.includes((e as DiaryEntry).diaryId));
			const full = service.entries;
			service.entries = copy;
			service.refreshFailed = true;
			const counts: number[] = [];
			const root = await render({ onCountChange: (n: number) => counts.push(n) });
			const alert = root.querySelector<HTMLElement>(`[data-slot="${slot}"]`);
			expect(alert?.getAttribute('role')).toBe('alert');
			expect(alert?.textContent).toContain(text);
			expect(counts.at(-1)).toBe(count);

			service.entries = full;
			service.refreshFailed = false;
			alert!.querySelector('button')!.click();
			await settle();
			expect(root.querySelector('[role="alert"]')).toBeNull();
			expect(counts.at(-1)).toBe(3);
		}
	);

	it('counts the shown entries and offers changes on a shared horse only for the user’s own entries', async () => {
		const counts: number[] = [];
		const root = await render({
			horse: { horseId: 'h1', name: 'Stella', isShared: true },
			openCategory: 'shoeing',
			onCountChange: (n: number) => counts.push(n)
		});
		expect(counts.at(-1)).toBe(3);
		const actions = (id: string) =>
			[...root.querySelectorAll(`[data-diary-id="${id}"] [data-action]`)].map((b) => (b as HTMLElement).dataset.action);
		expect(actions('s1')).toEqual([]);
		expect(actions('s2')).toEqual(['edit', 'delete']);
		expect(root.querySelector('[data-slot="diary-summary"]')).toBeNull();
		expect(memory.getHorseAiMemory).not.toHaveBeenCalled();
	});

	it.each([
		['hay', ['boarding'], ['b1']],
		['shoe', ['shoeing'], ['s1', 's2']],
		['trimm', ['shoeing'], ['s2']],
		['nothing like it', [], []]
	])('a search for %j shows %j', async (query, shown, entries) => {
		const root = await render({ searchQuery: query });
		expect(sections(root)).toEqual(shown);
		expect([...root.querySelectorAll<HTMLElement>('[data-slot="diary-entry"]')].map((e) => e.dataset.diaryId)).toEqual(
			entries
		);
		expect(root.querySelector('[data-slot="diary-summary"]')).toBeNull();
		expect(!!root.querySelector('[data-slot="diary-no-results"]')).toBe(shown.length === 0);
	});

	it.each([
		[
			'a summary',
			() =>
				memory.getHorseAiMemory.mockResolvedValue({
					diarySummary: 'Stella is shod every six weeks.',
					updatedAt: '2024-06-01T08:00:00Z'
				}),
			'Stella is shod every six weeks.'
		],
		['a failed read', () => memory.getHorseAiMemory.mockRejectedValue(new Error('offline')), 'No AI summary yet']
	])('shows the assistant’s summary of an own horse after %s', async (_name, arrange, text) => {
		arrange();
		const root = await render({});
		const summary = root.querySelector<HTMLElement>('[data-slot="diary-summary"]')!;
		expect(summary.querySelector('[data-slot="diary-chat"]')?.getAttribute('href')).toBe('/app/chat?horseId=h1&new=1');
		expect(summary.textContent).toContain('Chat about Stella');
		summary.querySelector<HTMLButtonElement>('button[data-state]')!.click();
		await settle();
		expect(summary.textContent).toContain(text);
		expect(memory.getHorseAiMemory).toHaveBeenCalledWith('h1');
	});

	it('opens a new entry from a file date by itself, links the date once stored, and keeps the form when a save fails', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const resolveFileDate = vi.fn(async () => ({}));
		service.createDiaryEntry
			.mockRejectedValueOnce(Object.assign(new Error('Bad request'), { status: 400 }))
			.mockImplementationOnce(async (_h: string, values: Record<string, unknown>) =>
				entry('new-1', 'veterinary', values as Record<string, string>)
			);
		await render({
			autoAddCategory: 'veterinary',
			openCategory: 'veterinary',
			prefillFromFile: { dateId: 'fd1', date: '2024-06-10', reminderDate: '2025-06-10', note: 'Invoice · vet.pdf' },
			resolveFileDate
		});
		const editor = await vi.waitFor(
			() => {
				const el = document.querySelector<HTMLElement>('[data-slot="diary-editor"]');
				if (!el) throw new Error('the editor is not open yet');
				return el;
			},
			{ timeout: 2000 }
		);
		const notes = editor.querySelector<HTMLTextAreaElement>('#diary-veterinary-field6')!;
		expect(notes.value).toBe('Invoice · vet.pdf');
		const submit = async () => {
			editor.querySelector('form')!.requestSubmit();
			await settle();
		};
		await submit();
		expect(document.querySelector('[data-slot="diary-editor-error"]')?.textContent).toBe('Failed to save entry');
		expect(document.querySelector<HTMLTextAreaElement>('#diary-veterinary-field6')?.value).toBe('Invoice · vet.pdf');
		expect(resolveFileDate).not.toHaveBeenCalled();

		await submit();
		expect(service.createDiaryEntry).toHaveBeenLastCalledWith(
			'h1',
			expect.objectContaining({
				category: 'veterinary',
				field1: '2024-06-10',
				field5: '2025-06-10',
				field6: 'Invoice · vet.pdf',
				field7: null
			})
		);
		expect(resolveFileDate).toHaveBeenCalledExactlyOnceWith('fd1', 'new-1');
		await vi.waitFor(() => expect(document.querySelector('[data-slot="diary-editor"]')).toBeNull());
	});
});
