import { describe, expect, it } from 'vitest';
import english from '$lib/i18n/locales/en.json';
import { lookupText } from '$lib/i18n/catalogue';
import { HORSE_DOCUMENT_CATEGORIES, type HorseDocument } from '$lib/services/documents';
import {
	canManageDates,
	categoryLabel,
	documentMatches,
	nextSort,
	pageLinks,
	rowDay,
	sortDocuments
} from './document-views';

const doc = (over: Partial<HorseDocument>): HorseDocument => ({
	documentId: 'd',
	horseId: 'h',
	displayName: 'File',
	originalFileName: 'file.pdf',
	category: 'other',
	documentDate: null,
	sizeBytes: 1,
	contentType: 'application/pdf',
	createdAt: '2026-01-01T10:00:00Z',
	summary: null,
	keyFindings: [],
	indexStatus: 'indexed',
	dates: [],
	...over
});
const t = (key: string) => key;

describe('the files table', () => {
	it('sorts ascending, then descending, then newest first again', () => {
		const first = nextSort(null, 'name');
		const second = nextSort(first, 'name');
		expect([first, second, nextSort(second, 'name')]).toEqual([
			{ column: 'name', descending: false },
			{ column: 'name', descending: true },
			null
		]);
		expect(nextSort(second, 'horse')).toEqual({ column: 'horse', descending: false });
	});

	it('sorts by date text, falling back to the upload day, newest first by default', () => {
		const docs = [
			doc({ documentId: 'a', documentDate: '2025-12-31' }),
			doc({ documentId: 'b', createdAt: '2026-02-01T23:30:00Z' }),
			doc({ documentId: 'c', documentDate: '2026-01-15' })
		];
		expect(sortDocuments(docs, null, t).map((d) => d.documentId)).toEqual(['b', 'c', 'a']);
		expect(rowDay(docs[1])).toBe('2026-02-01');
	});

	it.each([
		[0, 5, true, [0, 1]],
		[2, 5, true, [1, 2, 3]],
		[4, 5, true, [3, 4]],
		[2, 5, false, [2]]
	])('page %d of %d (wide %s) links %j', (current, count, wide, links) => {
		expect(pageLinks(current, count, wide)).toEqual(links);
	});

	it('finds a file by its texts, key findings or extra texts such as the horse name', () => {
		const d = doc({ displayName: 'X-ray left fore', summary: 'Clean joint', keyFindings: ['No fracture'] });
		expect(['x-RAY', ' clean ', 'fracture', 'file.pdf', 'storm'].map((s) => documentMatches(d, s, ['Storm']))).toEqual([
			true,
			true,
			true,
			true,
			true
		]);
		expect(documentMatches(d, 'invoice', ['Storm'])).toBe(false);
	});
});

it.each([
	[{ uploadedByUserId: 'U-2' }, 'u-2', [], true],
	[{}, 'u-1', [{ horseId: 'h' }], true],
	[{}, 'u-1', [{ horseId: 'h', isShared: true }], false],
	[{ uploadedByUserId: 'u-3' }, 'u-1', [], false]
])('dates of %j may be managed by %s (horses %j): %s', (over, user, horses, expected) => {
	expect(canManageDates(doc(over), user, horses)).toBe(expected);
});

describe('the category names', () => {
	const english_t = (key: string) => lookupText(english, key) ?? key;
	it.each([
		['vet_visit', 'Vet visit'],
		['imaging', 'X-ray / imaging'],
		['lab_results', 'Lab results'],
		['vaccination', 'Vaccination'],
		['farrier', 'Farrier'],
		['dental', 'Dental'],
		['physio', 'Physio / therapy'],
		['invoice', 'Invoice'],
		['insurance', 'Insurance'],
		['passport', 'Passport / ID'],
		['competition', 'Competition'],
		['other', 'Other']
	])('%s reads "%s"', (category, shown) => {
		expect(HORSE_DOCUMENT_CATEGORIES).toContain(category);
		expect(categoryLabel(category, english_t)).toBe(shown);
	});
});
