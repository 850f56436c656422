// The expenses tab over a stand-in diary service on a fixed clock (15 March 2025).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { installHostDouble, uninstallHostDouble } from '$lib/host/testing';

const service = vi.hoisted(() => ({
	entries: [] as unknown[],
	getOfflineDiaries: vi.fn(async () => [] as unknown[]),
	getDiaries: vi.fn(async () => service.entries)
}));
vi.mock('$lib/services/diary', () => ({ diaryService: service }));

const { default: ExpensesTab } = await import('./ExpensesTab.svelte');

let instance: Record<string, unknown> | null = null;
const NOW = () => new Date(2025, 2, 15, 12);

async function render(props: Record<string, unknown>): Promise<HTMLElement> {
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(ExpensesTab, { target, props: { horse: { horseId: 'h1', name: 'Stella' }, now: NOW, ...props } });
	for (let i = 0; i < 10; i++) {
		await Promise.resolve();
		await tick();
	}
	flushSync();
	return target;
}

const text = (root: HTMLElement, slot: string) =>
	root.querySelector(`[data-slot="${slot}"]`)?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

beforeEach(() => {
	installHostDouble();
	service.entries = [
		{
			diaryId: 'b',
			category: 'boarding',
			field1: 'Yard',
			field3: '2025-01-01',
			field5: '450',
			createdAt: '2025-01-01T00:00:00Z'
		},
		{
			diaryId: 's',
			category: 'shoeing',
			field1: 'normal',
			field2: '2025-03-12',
			field5: '90',
			field3: '2025-05-20',
			createdAt: '2025-03-12T00:00:00Z'
		}
	];
});

afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.innerHTML = '';
	uninstallHostDouble();
});

describe('expenses tab', () => {
	it('shows a shared horse in its owner’s currency, and steps forward to the third coming month only', async () => {
		const root = await render({ currency: 'CHF' });
		expect(text(root, 'expenses-month-total')).toMatch(/^CHF\s?540$/);
		expect(text(root, 'expenses-change')).toBe('+20% vs February');
		expect(root.querySelectorAll('[data-slot="expenses-bar"]')).toHaveLength(15);
		const next = root.querySelector<HTMLButtonElement>('[data-action="next-month"]')!;
		const seen: string[] = [];
		for (let i = 0; i < 3; i++) {
			next.click();
			flushSync();
			seen.push(text(root, 'expenses-month'));
		}
		expect(seen[1]).toContain('Planned for May 2025');
		expect(seen[1]).toMatch(/CHF\s?540/);
		expect(next.disabled).toBe(true);
		expect(text(root, 'expenses-month')).not.toContain('vs');
		root.querySelector<HTMLButtonElement>('[data-action="previous-month"]')!.click();
		flushSync();
		for (let i = 0; i < 20; i++) root.querySelector<HTMLButtonElement>('[data-action="previous-month"]')!.click();
		flushSync();
		expect(text(root, 'expenses-month')).toContain('No expenses in September 2023');
	});

	it('offers boarding from the empty state when nothing has a price', async () => {
		service.entries = [{ diaryId: 'v', category: 'veterinary', field1: '2025-03-01', field7: 'free' }];
		const onAddEntry = vi.fn();
		const root = await render({ onAddEntry });
		expect(text(root, 'expenses-empty')).toContain('No expenses yet');
		root.querySelector<HTMLButtonElement>('[data-action="add-boarding"]')!.click();
		expect(onAddEntry).toHaveBeenCalledWith('boarding');
	});
});
