// The documents tab and the dates of a file over a stand-in documents service:
// who gets the actions menu, who may dismiss or restore a found date, and
// that the back end's texts stay text.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import type { HorseDocument } from '$lib/services/documents';

const service = vi.hoisted(() => ({
	documents: [] as unknown[],
	getHorseDocuments: vi.fn(async () => service.documents),
	resolveDocumentDate: vi.fn(async (dateId: string, action: string) => ({ dateId, status: action })),
	openHorseDocument: vi.fn(),
	reindexHorseDocument: vi.fn(),
	updateHorseDocument: vi.fn(),
	deleteHorseDocument: vi.fn()
}));
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast }));
vi.mock('$lib/services/documents', async (original) => ({
	...(await original<typeof import('$lib/services/documents')>()),
	...service
}));
vi.mock('$lib/api/session-link', async (original) => ({
	...(await original<typeof import('$lib/api/session-link')>()),
	getCurrentUserId: () => 'u-me'
}));

const { default: DocumentsTab } = await import('./DocumentsTab.svelte');
const { default: DocumentDatesList } = await import('./DocumentDatesList.svelte');

let instance: Record<string, unknown> | null = null;
afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.innerHTML = '';
});

async function settle(): Promise<void> {
	for (let i = 0; i < 10; i++) {
		await Promise.resolve();
		await tick();
	}
	flushSync();
}

const doc = (documentId: string, over: Partial<HorseDocument> = {}): HorseDocument => ({
	documentId,
	horseId: 'h1',
	displayName: `File ${documentId}`,
	originalFileName: `${documentId}.pdf`,
	category: 'vet_visit',
	documentDate: '2026-03-01',
	sizeBytes: 2048,
	contentType: 'application/pdf',
	createdAt: '2026-03-01T10:00:00Z',
	summary: null,
	keyFindings: [],
	indexStatus: 'indexed',
	dates: [],
	uploadedByUserId: 'u-other',
	...over
});

const menus = () =>
	[...document.querySelectorAll<HTMLElement>('[data-document-id]')].map((row) => [
		row.dataset.documentId,
		!!row.querySelector('[data-action="document-menu"]')
	]);

describe('the documents tab', () => {
	it.each([
		[
			'an own horse',
			{ canUpload: true, isOwner: true },
			[
				['mine', true],
				['theirs', true]
			]
		],
		[
			'a shared horse with files at edit',
			{ canUpload: true, isOwner: false },
			[
				['mine', true],
				['theirs', false]
			]
		],
		[
			'a shared horse with files at view',
			{ canUpload: false, isOwner: false },
			[
				['mine', false],
				['theirs', false]
			]
		]
	])('on %s offers the actions menu on %j', async (_name, props, expected) => {
		service.documents = [doc('mine', { uploadedByUserId: 'U-ME' }), doc('theirs')];
		const counts: number[] = [];
		instance = mount(DocumentsTab, {
			target: document.body,
			props: { horseId: 'h1', onCountChange: (n: number) => counts.push(n), ...props }
		});
		await settle();
		expect(menus()).toEqual(expected);
		expect(counts).toEqual([2]);
		expect(!!document.querySelector('[data-action="add-files"]')).toBe(props.canUpload);
	});

	it('shows names and summaries from the back end as text', async () => {
		service.documents = [doc('x', { displayName: '<img src=x onerror=alert(1)>', summary: '<b>bold</b>' })];
		instance = mount(DocumentsTab, { target: document.body, props: { horseId: 'h1', canUpload: true, isOwner: true } });
		await settle();
		expect(document.querySelector('[data-slot="document-name"]')!.textContent).toBe('<img src=x onerror=alert(1)>');
		expect(document.querySelector('img')).toBeNull();
		(document.querySelector('[data-action="document-details"]') as HTMLElement).click();
		await settle();
		expect(document.querySelector('[data-slot="document-details"]')!.textContent).toContain('<b>bold</b>');
		expect(document.querySelector('[data-slot="document-details"] b')).toBeNull();
	});

	it('marks files not read by the assistant and filters by search', async () => {
		service.documents = [
			doc('a', { displayName: 'X-ray', indexStatus: 'failed' }),
			doc('b', { displayName: 'Invoice', category: 'invoice' })
		];
		instance = mount(DocumentsTab, { target: document.body, props: { horseId: 'h1', canUpload: true, isOwner: true } });
		await settle();
		expect(document.querySelectorAll('[data-slot="not-read"]')).toHaveLength(1);
		const search = document.querySelector<HTMLInputElement>('[data-slot="documents-search"]')!;
		search.value = 'invoice';
		search.dispatchEvent(new Event('input'));
		await settle();
		expect(menus().map(([id]) => id)).toEqual(['b']);
		search.value = 'nothing like it';
		search.dispatchEvent(new Event('input'));
		await settle();
		expect(document.body.textContent).toContain('No files match your search.');
	});
});

describe('the dates of a file', () => {
	const dates = [
		{ dateId: 'd1', date: '2026-04-01', title: 'Booster', due: true, status: 'dismissed' },
		{ dateId: 'd2', date: '2026-05-01', title: 'Check-up', due: false, status: 'pending' },
		{ dateId: 'd3', date: '2026-02-01', title: 'Visit', due: false, status: 'added' }
	];
	const actions = () =>
		[...document.querySelectorAll<HTMLElement>('[data-date-id]')].map((row) => [
			row.dataset.dateId,
			[...row.querySelectorAll<HTMLElement>('[data-action]')].map((b) => b.dataset.action)
		]);

	it.each([
		[
			true,
			[
				['d1', ['restore-date']],
				['d2', ['open-calendar', 'dismiss-date']],
				['d3', []]
			]
		],
		[
			false,
			[
				['d1', []],
				['d2', ['open-calendar']],
				['d3', []]
			]
		]
	])('manageable %s offers %j', async (canManage, expected) => {
		instance = mount(DocumentDatesList, { target: document.body, props: { dates, canManage } });
		await settle();
		expect(actions()).toEqual(expected);
		expect(document.querySelector('[data-date-id="d1"]')!.textContent).toContain('Dismissed');
		expect(document.querySelector('[data-date-id="d3"]')!.textContent).toContain('In the diary');
		expect(document.querySelector('[data-date-id="d2"] a')!.getAttribute('href')).toBe('/app/calendar?date=2026-05-01');
	});

	it('restores a dismissed date, and leaves the row as it was when that fails', async () => {
		const updated: unknown[] = [];
		instance = mount(DocumentDatesList, {
			target: document.body,
			props: { dates, canManage: true, onDateUpdated: (d: unknown) => updated.push(d) }
		});
		await settle();
		(document.querySelector('[data-action="restore-date"]') as HTMLElement).click();
		await settle();
		expect(service.resolveDocumentDate).toHaveBeenCalledWith('d1', 'pending');
		expect(updated).toEqual([{ ...dates[0], status: 'pending' }]);
		service.resolveDocumentDate.mockRejectedValueOnce(new Error('down'));
		(document.querySelector('[data-action="dismiss-date"]') as HTMLElement).click();
		await settle();
		expect(toast.error).toHaveBeenCalledWith('Failed to save entry');
		expect(updated).toHaveLength(1);
	});
});
