import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast }));

import AnalysisBusyDialog from './AnalysisBusyDialog.svelte';
import DocumentUploadDialog from '$lib/components/documents/DocumentUploadDialog.svelte';
import {
	analysisBusyDialog,
	provideAnalysisBusyActions,
	type AnalysisBusyActions
} from '$lib/analysis/busy-dialog.svelte';
import {
	documentUploadDialog,
	outcomeKey,
	ownerLabel,
	provideDocumentDialogServices,
	screenChosenFiles,
	type DocumentDialogServices
} from './document-upload-dialog.svelte';
import { MAX_DOCUMENT_BYTES } from '$lib/services/documents';
import { idleDocumentDialogServices } from '$lib/testing/wiring';

/** The dialogs' actions and services: these, idle ones for the rest. */
const setAnalysisBusyActions = (actions: Partial<AnalysisBusyActions>) =>
	provideAnalysisBusyActions({ trySendingNow: async () => {}, deleteUnsent: async () => {}, ...actions });
const setDocumentDialogServices = (services: Partial<DocumentDialogServices>) =>
	provideDocumentDialogServices({ ...idleDocumentDialogServices(), ...services });

const settle = async () => {
	await new Promise((resolve) => setTimeout(resolve, 0));
	flushSync();
};
const escape = () => {
	document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
	document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
	flushSync();
};
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')];
const press = (label: string) => {
	const button = buttons().find((b) => b.textContent!.trim() === label);
	if (!button) throw new Error(`no button ${label}: ${buttons().map((b) => b.textContent!.trim())}`);
	button.click();
	flushSync();
};

let component: Record<string, unknown> | null = null;
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	analysisBusyDialog.close();
	documentUploadDialog.opened = false;
	goto.mockClear();
	toast.success.mockClear();
	toast.error.mockClear();
});

describe('AnalysisBusyDialog', () => {
	beforeEach(() => {
		component = mount(AnalysisBusyDialog, { target: document.body });
		flushSync();
	});

	it('opens for a running analysis, takes the focus, and closes with Escape', async () => {
		analysisBusyDialog.open({ kind: 'running', analysisId: 'a-1' });
		await settle();
		const dialog = document.querySelector('[role="dialog"]')!;
		expect(dialog.textContent).toContain('An analysis is already in progress');
		await vi.waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
		expect(buttons().map((b) => b.textContent!.trim())).toContain('Open the analysis');
		escape();
		await settle();
		expect(analysisBusyDialog.state).toBeNull();
		expect(document.querySelector('[role="dialog"]')).toBeNull();
	});

	it('shows only Cancel without an analysis id, and opens the analysis when it has one', async () => {
		analysisBusyDialog.open({ kind: 'running' });
		await settle();
		expect(
			buttons()
				.map((b) => b.textContent!.trim())
				.filter((t) => t !== 'Close')
		).toEqual(['Cancel']);
		analysisBusyDialog.open({ kind: 'running', analysisId: 'a-9' });
		await settle();
		press('Open the analysis');
		expect(analysisBusyDialog.state).toBeNull();
		expect(goto).toHaveBeenCalledWith('/app/analyses/a-9');
	});

	it('asks before deleting an unsent video, stays open on failure and cannot be closed while deleting', async () => {
		let finish: (ok: boolean) => void = () => {};
		const deleteUnsent = vi.fn(
			() => new Promise<void>((resolve, reject) => (finish = (ok) => (ok ? resolve() : reject(new Error('offline')))))
		);
		setAnalysisBusyActions({ deleteUnsent });
		vi.spyOn(console, 'error').mockImplementation(() => {});
		analysisBusyDialog.open({
			kind: 'unsent',
			hasLocalVideo: false,
			analyses: [{ analysisId: 'p', status: 'pending' }]
		});
		await settle();
		expect(document.querySelector('[role="dialog"]')!.textContent).toContain('the video is not on this device');
		expect(buttons().some((b) => b.textContent!.includes('Try sending now'))).toBe(false);
		press('Delete the video');
		expect(document.querySelector('[role="dialog"]')!.textContent).toContain('Delete the unsent video?');
		press('Delete');
		expect(buttons().find((b) => b.textContent!.trim() === 'Deleting...')!.disabled).toBe(true);
		escape();
		await settle();
		expect(analysisBusyDialog.state).not.toBeNull();
		finish(false);
		await settle();
		expect(toast.error).toHaveBeenCalledWith('Failed to delete analysis. Please try again.');
		expect(document.querySelector('[role="dialog"]')!.textContent).toContain('Delete the unsent video?');

		press('Delete');
		finish(true);
		await settle();
		expect(toast.success).toHaveBeenCalledWith('Video deleted');
		expect(analysisBusyDialog.state).toBeNull();
		expect(deleteUnsent).toHaveBeenCalledTimes(2);
	});

	it('tries sending a local video now and closes whatever the outcome', async () => {
		const trySendingNow = vi.fn(async () => {
			throw new Error('still offline');
		});
		setAnalysisBusyActions({ trySendingNow });
		analysisBusyDialog.open({ kind: 'unsent', hasLocalVideo: true, analyses: [] });
		await settle();
		expect(document.querySelector('[role="dialog"]')!.textContent).toContain("It's saved on this device");
		press('Try sending now');
		await settle();
		expect(trySendingNow).toHaveBeenCalledOnce();
		expect(analysisBusyDialog.state).toBeNull();
	});
});

describe('DocumentUploadDialog', () => {
	const horse = { horseId: 'h-1', name: 'Storm' };

	function file(name: string, type: string, size = 10): File {
		const f = new File(['x'], name, { type });
		Object.defineProperty(f, 'size', { value: size });
		return f;
	}

	it.each([
		['a.pdf', 'application/pdf', MAX_DOCUMENT_BYTES, true],
		['a.PDF', '', 10, true],
		['a.pdf', 'application/pdf', MAX_DOCUMENT_BYTES + 1, 'documents.fileTooLarge'],
		['x.jpg', 'image/jpeg', 20_000_000, true],
		['notes.txt', 'text/plain', 10, 'documents.unsupportedType']
	] as const)('screens %s (%s, %d bytes)', (name, type, size, expected) => {
		const chosen = file(name, type, size);
		const { accepted, refused } = screenChosenFiles([chosen]);
		if (expected === true) expect(accepted).toEqual([chosen]);
		else expect(refused).toEqual([{ name: chosen.name, key: expected }]);
	});

	it.each([
		[{ firstName: 'Ann', lastName: 'Lee', username: 'ann', email: 'ann@example.com' }, 'Ann Lee · ann@example.com'],
		[{ firstName: '', lastName: null, username: 'rider7', email: 'r@example.com' }, 'rider7 · r@example.com'],
		[{ firstName: ' Bo ', lastName: '', email: 'bo@example.com' }, 'Bo · bo@example.com']
	])('owner label of %j', (owner, label) => {
		expect(ownerLabel(owner)).toBe(label);
	});

	it.each([
		['indexed', 'documents.outcomeIndexed'],
		['skipped', 'documents.outcomeSkipped'],
		['ai_unavailable', 'documents.outcomeAiUnavailable'],
		['duplicate', 'documents.outcomeDuplicate'],
		['failed', 'documents.outcomeIndexFailed'],
		[undefined, 'documents.outcomeIndexFailed']
	])('outcome %s -> %s', (outcome, key) => {
		expect(outcomeKey(outcome)).toBe(key);
	});

	it('opens with the only horse selected, uploads one file after another and closes with Escape', async () => {
		const upload = vi
			.fn()
			.mockResolvedValueOnce({ document: { displayName: 'Vet report March' }, indexOutcome: 'indexed' })
			.mockRejectedValueOnce(
				Object.assign(new Error('Conflict'), {
					name: 'ApiClientError',
					status: 409,
					body: { document: { displayName: 'X-ray' } }
				})
			)
			.mockRejectedValueOnce(new Error('socket closed'));
		setDocumentDialogServices({
			offeredHorses: async () => [horse],
			isAdministrator: async () => false,
			uploadHorseDocument: upload
		});
		component = mount(DocumentUploadDialog, { target: document.body });
		documentUploadDialog.open();
		await settle();
		await settle();
		const dialog = document.querySelector('[role="dialog"]')!;
		expect(dialog.textContent).toContain('Add files');
		expect(dialog.textContent).toContain('Storm');

		const input = dialog.querySelector<HTMLInputElement>('input[type="file"]')!;
		const chosen = [
			file('a.pdf', 'application/pdf'),
			file('b.png', 'image/png'),
			file('c.pdf', 'application/pdf'),
			file('d.txt', 'text/plain')
		];
		Object.defineProperty(input, 'files', { value: chosen, configurable: true });
		input.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		expect(toast.error).toHaveBeenCalledWith('d.txt: only PDF and image files are supported');
		// The list that just grew is brought into view with a flash.
		const list = dialog.querySelector<HTMLElement>('[data-slot="document-list"]')!;
		await vi.waitFor(() => expect(list.classList).toContain('reveal-flash'));
		expect(list.hasAttribute('data-reveal')).toBe(true);
		press('Upload (3)');
		await vi.waitFor(() => expect(upload).toHaveBeenCalledTimes(3));
		await settle();
		expect(upload.mock.calls.map((call) => [call[0], call[1].name, call[2]])).toEqual([
			['h-1', 'a.pdf', true],
			['h-1', 'b.png', true],
			['h-1', 'c.pdf', true]
		]);
		const rows = [...dialog.querySelectorAll<HTMLElement>('[data-slot="document-list"] li')];
		expect(rows.map((row) => row.dataset.state)).toEqual(['done', 'done', 'error']);
		expect(rows[0].textContent).toContain('Vet report March');
		expect(rows[1].textContent).toContain('Already saved for this horse');
		expect(rows[2].textContent).toContain('Upload failed. Please try again.');
		expect(documentUploadDialog.uploadVersion).toBe(1);

		press('View files');
		expect(goto).toHaveBeenCalledWith('/app/horses/h-1?tab=documents');
		expect(documentUploadDialog.opened).toBe(false);

		documentUploadDialog.open();
		await settle();
		await settle();
		expect(document.querySelector('[data-slot="document-list"]')).toBeNull(); // every opening starts afresh
		escape();
		await settle();
		expect(documentUploadDialog.opened).toBe(false);
	});

	it("lets an administrator add files to another user's horse, preselected or found by search", async () => {
		const other = { horseId: 'h-9', name: 'Comet', ownerLabel: 'Ann Lee · ann@example.com' };
		const searchHorses = vi.fn(async (text: string) => (text === 'co' ? [other] : []));
		const upload = vi.fn(async () => ({ document: { displayName: 'Invoice' }, indexOutcome: 'skipped' }));
		setDocumentDialogServices({
			offeredHorses: async () => [horse],
			isAdministrator: async () => true,
			findHorse: (id) => (id === 'h-9' ? other : null),
			searchHorses,
			uploadHorseDocument: upload
		});
		component = mount(DocumentUploadDialog, { target: document.body });
		documentUploadDialog.open('h-9');
		await settle();
		await settle();
		const dialog = document.querySelector('[role="dialog"]')!;
		expect(dialog.textContent).toContain('Comet');
		const input = dialog.querySelector<HTMLInputElement>('input[type="file"]')!;
		Object.defineProperty(input, 'files', { value: [file('i.pdf', 'application/pdf')], configurable: true });
		input.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		press('Upload (1)');
		await vi.waitFor(() => expect(upload).toHaveBeenCalledWith('h-9', expect.any(File), true));
		await settle();
		expect(buttons().map((b) => b.textContent!.trim())).not.toContain('View files');

		documentUploadDialog.opened = false;
		await settle();
		documentUploadDialog.open();
		await settle();
		await settle();
		// One horse field: the picker searches every user's horses from two characters on.
		expect(document.querySelectorAll('[role="dialog"] input:not([type="file"])')).toHaveLength(0);
		document.querySelector<HTMLButtonElement>('[role="dialog"] [data-slot="horse-select"]')!.click();
		await settle();
		const search = document.querySelector<HTMLInputElement>('[data-slot="horse-select-search"]')!;
		for (const text of ['c', 'co']) {
			search.value = text;
			search.dispatchEvent(new Event('input', { bubbles: true }));
		}
		await vi.waitFor(() => expect(document.querySelector('[data-horse-option="h-9"]')).not.toBeNull());
		expect(searchHorses.mock.calls).toEqual([['co']]);
		document.querySelector<HTMLButtonElement>('[data-horse-option="h-9"]')!.click();
		await settle();
		expect(document.querySelector('[role="dialog"]')!.textContent).toContain('Comet');
	});

	it('says to add a horse first when there is none to offer', async () => {
		setDocumentDialogServices({ offeredHorses: async () => [], isAdministrator: async () => false });
		component = mount(DocumentUploadDialog, { target: document.body });
		documentUploadDialog.open('h-2');
		await settle();
		await settle();
		expect(document.querySelector('[data-slot="no-horses"]')!.textContent).toBe(
			'Add a horse first to store files for it.'
		);
	});
});
