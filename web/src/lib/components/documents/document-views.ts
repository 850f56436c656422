// Rules the documents tab and the files page share: the date a file shows,
// the search over its text, the sort of the files table and its pages.
import type { HorseDocument } from '$lib/services/documents';
import { formatDate, formatDay } from '$lib/utils/locale-format';

export type TranslateFn = (key: string, params?: Record<string, unknown>) => string;

const SHORT_DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };

/** Documents tab: the document's date, else the local day of its upload. */
export function tabDate(doc: HorseDocument, language: string | null): string {
	if (doc.documentDate) return formatDay(doc.documentDate, SHORT_DATE, language);
	return formatDate(doc.createdAt, SHORT_DATE, language);
}

/** Files page: the document's date, else the first ten characters of its upload time, as YYYY-MM-DD. */
export function rowDay(doc: HorseDocument): string {
	return doc.documentDate || String(doc.createdAt ?? '').slice(0, 10);
}

export function pageDate(doc: HorseDocument, language: string | null): string {
	return formatDay(rowDay(doc), SHORT_DATE, language);
}

export function categoryLabel(category: string, t: TranslateFn): string {
	return t(`documents.categories.${category}`);
}

/** Whether the lower-cased, trimmed search text is in any of the document's texts. */
export function documentMatches(doc: HorseDocument, search: string, texts: string[]): boolean {
	const needle = search.trim().toLowerCase();
	if (!needle) return true;
	const haystack = [doc.displayName, doc.originalFileName, doc.summary ?? '', ...(doc.keyFindings ?? []), ...texts];
	return haystack.some((text) =>
		String(text ?? '')
			.toLowerCase()
			.includes(needle)
	);
}

export type FilesColumn = 'date' | 'horse' | 'name' | 'category' | 'ai';
export interface FilesSort {
	column: FilesColumn;
	descending: boolean;
}
export const DEFAULT_FILES_SORT: FilesSort = { column: 'date', descending: true };
export const FILES_PAGE_SIZE = 10;

/** A click on a column header (null = the default sort): ascending, then descending, then the default again. */
export function nextSort(current: FilesSort | null, column: FilesColumn): FilesSort | null {
	if (!current || current.column !== column) return { column, descending: false };
	if (!current.descending) return { column, descending: true };
	return null;
}

export function sortValue(doc: HorseDocument, column: FilesColumn, t: TranslateFn): string {
	switch (column) {
		case 'date':
			return rowDay(doc);
		case 'horse':
			return doc.horseName ?? '';
		case 'name':
			return doc.displayName ?? '';
		case 'category':
			return categoryLabel(doc.category, t);
		case 'ai':
			return doc.indexStatus ?? '';
	}
}

export function sortDocuments(docs: HorseDocument[], chosen: FilesSort | null, t: TranslateFn): HorseDocument[] {
	const sort = chosen ?? DEFAULT_FILES_SORT;
	const sign = sort.descending ? -1 : 1;
	return [...docs].sort((a, b) => sign * sortValue(a, sort.column, t).localeCompare(sortValue(b, sort.column, t)));
}

export function pageCount(total: number, size = FILES_PAGE_SIZE): number {
	return Math.max(1, Math.ceil(total / size));
}

/** Page links around the current page: one neighbour on each side on wide screens, none on narrow ones. */
export function pageLinks(current: number, count: number, wide: boolean): number[] {
	const reach = wide ? 1 : 0;
	const pages: number[] = [];
	for (let p = Math.max(0, current - reach); p <= Math.min(count - 1, current + reach); p++) pages.push(p);
	return pages;
}

/** May the user manage the dates of this file: their own horse, or a file they uploaded. */
export function canManageDates(
	doc: HorseDocument,
	userId: string | null,
	horses: { horseId: string; isShared?: boolean }[]
): boolean {
	const ownsHorse = horses.some((h) => h.horseId === doc.horseId && h.isShared !== true);
	return ownsHorse || (!!userId && doc.uploadedByUserId?.toLowerCase() === userId.toLowerCase());
}
