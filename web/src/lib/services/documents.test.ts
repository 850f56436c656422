import { describe, expect, it } from 'vitest';
import { englishCatalogue, fillPlaceholders, lookupText } from '$lib/i18n';
import { outcomeKey, screenChosenFiles } from '$lib/components/dialogs/document-upload-dialog.svelte';
import {
	diaryLinkForFileDate,
	formatDocumentSize,
	horsesAcceptingFiles,
	photoUploadName,
	scaledPhotoSize,
	type FileDateSource
} from './documents';

const english = (key: string, params: Record<string, unknown> = {}) =>
	fillPlaceholders(lookupText(englishCatalogue, key) ?? key, params as never);

describe('formatDocumentSize', () => {
	it.each([
		[0, '1 KB'],
		[100, '1 KB'],
		[1536, '2 KB'],
		[1048575, '1024 KB'],
		[1048576, '1.0 MB'],
		[1572864, '1.5 MB'],
		[15728640, '15.0 MB']
	])('%d bytes -> %s', (bytes, text) => {
		expect(formatDocumentSize(bytes)).toBe(text);
	});
});

describe('what the user reads after choosing and uploading files', () => {
	const file = (name: string, type: string, size: number) => {
		const f = new File(['x'], name, { type });
		Object.defineProperty(f, 'size', { value: size });
		return f;
	};

	it.each([
		['scan.pdf', 'application/pdf', 15728641, 'scan.pdf is larger than 15 MB'],
		['notes.txt', 'text/plain', 10, 'notes.txt: only PDF and image files are supported'],
		['movie.mp4', 'video/mp4', 10, 'movie.mp4: only PDF and image files are supported']
	])('refuses %s with "%s"', (name, type, size, text) => {
		const { refused } = screenChosenFiles([file(name, type, size)]);
		expect(refused.map((r) => english(r.key, { name: r.name }))).toEqual([text]);
	});

	it.each([
		['indexed', 'Read by Velmora AI and renamed'],
		['skipped', 'Saved without AI. You can have it read later from the file menu.'],
		['ai_unavailable', 'Saved. Velmora AI is unavailable right now: you can read it later from the file menu.'],
		['duplicate', 'Already saved for this horse'],
		['index_failed', 'Saved, but Velmora AI could not read it.']
	])('outcome %s reads "%s"', (outcome, text) => {
		expect(english(outcomeKey(outcome))).toBe(text);
	});
});

describe('photo preparation', () => {
	it.each([
		[4000, 3000, 2400, 1800],
		[3000, 4000, 1800, 2400],
		[1200, 800, 1200, 800],
		[10000, 3, 2400, 1]
	])('%dx%d is sent as %dx%d', (w, h, sw, sh) => {
		expect(scaledPhotoSize(w, h)).toEqual({ width: sw, height: sh });
	});

	it.each([
		['IMG_0042.HEIC', 'IMG_0042.jpg'],
		['.png', 'photo.jpg'],
		['scan.final.png', 'scan.final.jpg'],
		['noext', 'noext.jpg']
	])('%s is uploaded as %s', (name, uploaded) => {
		expect(photoUploadName(name)).toBe(uploaded);
	});
});

describe('diaryLinkForFileDate', () => {
	const source: FileDateSource = {
		horseId: 'h-1',
		dateId: 'd-9',
		date: '2026-03-14',
		due: true,
		title: 'Next vaccination',
		fileName: 'vet report.pdf'
	};
	const params = (link: string) => new URL(link, 'app://localhost').searchParams;

	it('prefills a planned date with a reminder, the note naming the file', () => {
		const link = diaryLinkForFileDate('vaccinations', source);
		expect(link.startsWith('/app/horses/h-1?')).toBe(true);
		expect(Object.fromEntries(params(link))).toEqual({
			category: 'vaccinations',
			action: 'add',
			date: '2026-03-14',
			note: 'Next vaccination (vet report.pdf)',
			fromFileDate: 'd-9',
			reminderDate: '2026-03-14'
		});
	});

	it('has no reminder for a past date and cuts the note to 500 characters', () => {
		const link = diaryLinkForFileDate('veterinary', {
			...source,
			due: false,
			title: 'x'.repeat(490),
			fileName: 'y'.repeat(40)
		});
		expect(params(link).has('reminderDate')).toBe(false);
		expect(params(link).get('note')).toBe(`${'x'.repeat(490)} (${'y'.repeat(8)}`);
	});

	it('keeps characters of outside texts from changing the link', () => {
		const link = diaryLinkForFileDate('veterinary', { ...source, horseId: '../users/me', title: 'a&action=delete#x' });
		expect(link.startsWith('/app/horses/..%2Fusers%2Fme?')).toBe(true);
		expect(params(link).getAll('action')).toEqual(['add']);
		expect(params(link).get('note')).toBe('a&action=delete#x (vet report.pdf)');
	});
});

it('offers own horses and shared ones whose files may be edited', () => {
	const horses = [
		{ horseId: 'own', name: 'Own', ownerId: 'U-1' },
		{
			horseId: 'edit',
			name: 'Edit',
			ownerId: 'u-2',
			isShared: true,
			access: { info: 'view', analyses: 'view', diary: 'view', finance: 'none', files: 'edit' }
		},
		{
			horseId: 'view',
			name: 'View',
			ownerId: 'u-2',
			isShared: true,
			access: { info: 'view', analyses: 'view', diary: 'view', finance: 'none', files: 'view' }
		}
	] as const;
	expect(horsesAcceptingFiles(horses as never, 'u-1').map((h) => h.horseId)).toEqual(['own', 'edit']);
});
