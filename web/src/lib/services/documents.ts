// A horse's papers (vet reports, X-rays, invoices...) as the back end stores
// them: lists with the last known copy for offline use, upload with photos
// shrunk to JPEG on the device, edits, deletion, opening, and the dates the
// reading assistant found in a file.
import { advancedCache } from '$lib/cache/advanced-cache';
import { openPath, openUrl } from '$lib/host/opener';
import { canEditArea, isHorseOwner, type HorseAccess } from './horses';
import {
	ALL_DOCUMENTS_LIST_KEY,
	getHorseDocumentUrl,
	getOfflineDocumentPath,
	getSavedDocumentList,
	saveDocumentList,
	updateSavedDocument
} from './document-copies';
import { apiRequestData } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';
import { formatDecimal } from '$lib/utils/locale-format';

export { ALL_DOCUMENTS_LIST_KEY, getHorseDocumentUrl };

/** The largest PDF the back end takes. */
export const MAX_DOCUMENT_BYTES = 15_728_640;
export const MAX_PHOTO_SIDE = 2400;
export const PHOTO_JPEG_QUALITY = 0.88;
export const CALENDAR_CACHE_TAG = 'diary-calendar';

export { HORSE_DOCUMENT_CATEGORIES, type HorseDocumentCategory } from '$lib/horses/document-categories';

export type DocumentDateStatus = 'pending' | 'added' | 'linked' | 'dismissed';

export interface HorseDocumentDate {
	dateId: string;
	date: string;
	title: string;
	due: boolean;
	status: DocumentDateStatus | string;
}

export interface HorseDocument {
	documentId: string;
	horseId: string;
	horseName?: string;
	displayName: string;
	originalFileName: string;
	category: string;
	documentDate: string | null;
	sizeBytes: number;
	contentType: string;
	createdAt: string;
	summary: string | null;
	keyFindings: string[];
	indexStatus: string;
	dates: HorseDocumentDate[];
	uploadedByUserId?: string;
	[key: string]: unknown;
}

export interface DocumentUploadResult {
	document: HorseDocument;
	indexOutcome: string;
}

export interface DocumentChanges {
	displayName?: string;
	category?: string;
	documentDate?: string | null;
}

const path = (id: string) => encodeURIComponent(id);

async function dropCalendarEntries(): Promise<void> {
	try {
		await advancedCache.clear(CALENDAR_CACHE_TAG);
	} catch (error) {
		console.warn('Could not drop the calendar cache', error);
	}
}

async function listWithFallback(request: string, listKey: string): Promise<HorseDocument[]> {
	try {
		const list = await apiRequestData<HorseDocument[]>(request);
		const documents = Array.isArray(list) ? list : [];
		void saveDocumentList(listKey, documents);
		return documents;
	} catch (error) {
		const saved = await getSavedDocumentList(listKey);
		if (saved) return saved as HorseDocument[];
		throw error;
	}
}

export function getHorseDocuments(horseId: string): Promise<HorseDocument[]> {
	return listWithFallback(apiPath`/horses/${horseId}/documents`, horseId);
}

export function getAllHorseDocuments(): Promise<HorseDocument[]> {
	return listWithFallback('/documents', ALL_DOCUMENTS_LIST_KEY);
}

export async function uploadHorseDocument(
	horseId: string,
	file: File,
	readWithAi = true
): Promise<DocumentUploadResult> {
	const form = new FormData();
	form.append('file', file, file.name);
	form.append('aiRead', readWithAi ? 'true' : 'false');
	const result = await apiRequestData<DocumentUploadResult>(apiPath`/horses/${horseId}/documents`, {
		method: 'POST',
		body: form
	});
	await dropCalendarEntries();
	return result;
}

export async function reindexHorseDocument(documentId: string): Promise<DocumentUploadResult> {
	const result = await apiRequestData<DocumentUploadResult>(apiPath`/horse-documents/${documentId}/reindex`, {
		method: 'POST'
	});
	if (result?.document) await updateSavedDocument(documentId, result.document);
	await dropCalendarEntries();
	return result;
}

export async function updateHorseDocument(documentId: string, changes: DocumentChanges): Promise<HorseDocument> {
	const updated = await apiRequestData<HorseDocument>(apiPath`/horse-documents/${documentId}`, {
		method: 'PATCH',
		body: changes
	});
	await updateSavedDocument(documentId, updated);
	await dropCalendarEntries();
	return updated;
}

export async function deleteHorseDocument(documentId: string): Promise<void> {
	await apiRequestData(apiPath`/horse-documents/${documentId}`, { method: 'DELETE' });
	await updateSavedDocument(documentId, null);
	await dropCalendarEntries();
}

/**
 * Opens a document with the system's default application: the offline copy
 * when there is one (a file this app wrote in its own folder, named by the
 * document id with the extension of its content type), else the signed URL in
 * the system browser. A name from the back end never becomes a file name.
 */
export async function openHorseDocument(documentId: string): Promise<void> {
	const local = await getOfflineDocumentPath(documentId);
	if (local) {
		try {
			await openPath(local);
			return;
		} catch (error) {
			console.warn('Could not open the offline copy of the document, opening its link instead', error);
		}
	}
	const url = await getHorseDocumentUrl(documentId);
	const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(String(url ?? ''))?.[1]?.toLowerCase();
	if (scheme !== 'https' && scheme !== 'http') throw new Error('The document link is not a web address');
	await openUrl(url);
}

/** "1.5 MB" ("1,5 MB" in German) from 1 MiB on, else whole KiB, at least "1 KB". */
export function formatDocumentSize(bytes: number, language: string | null = 'en'): string {
	const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
	if (n >= 1048576) return `${formatDecimal(n / 1048576, 1, language)} MB`;
	return `${Math.max(1, Math.round(n / 1024))} KB`;
}

/** The upload name of a photo: its name without the last extension (or "photo"), then ".jpg". */
export function photoUploadName(name: string): string {
	const dot = name.lastIndexOf('.');
	const stem = dot >= 0 ? name.slice(0, dot) : name;
	return `${stem || 'photo'}.jpg`;
}

/** The size of the re-encoded photo: the longer side at most 2400 pixels, never enlarged. */
export function scaledPhotoSize(width: number, height: number): { width: number; height: number } {
	const scale = Math.min(1, MAX_PHOTO_SIDE / Math.max(width, height));
	return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function decodeImage(file: File): Promise<HTMLImageElement> {
	return new Promise((resolve, reject) => {
		const url = URL.createObjectURL(file);
		const image = new Image();
		image.onload = () => {
			URL.revokeObjectURL(url);
			resolve(image);
		};
		image.onerror = () => {
			URL.revokeObjectURL(url);
			reject(new Error('Unable to decode the selected image.'));
		};
		image.src = url;
	});
}

/** A PDF as it is; a photo scaled to 2400 pixels at most and re-encoded as JPEG on white. */
export async function prepareDocumentFile(file: File): Promise<File> {
	if (isPdf(file)) return file;
	const image = await decodeImage(file);
	const { width, height } = scaledPhotoSize(image.naturalWidth, image.naturalHeight);
	const canvas = document.createElement('canvas');
	canvas.width = width;
	canvas.height = height;
	const context = canvas.getContext('2d');
	if (!context) throw new Error('Unable to prepare the selected image.');
	context.fillStyle = '#ffffff';
	context.fillRect(0, 0, width, height);
	context.drawImage(image, 0, 0, width, height);
	const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', PHOTO_JPEG_QUALITY));
	if (!blob) throw new Error('Unable to encode image.');
	return new File([blob], photoUploadName(file.name), { type: 'image/jpeg' });
}

// ---- Dates found in files ----------------------------------------------------

export async function resolveDocumentDate(
	dateId: string,
	action: DocumentDateStatus,
	diaryId?: string | null
): Promise<HorseDocumentDate> {
	const updated = await apiRequestData<HorseDocumentDate>(apiPath`/horse-document-dates/${dateId}/resolve`, {
		method: 'POST',
		body: { action, diaryId: diaryId ?? null }
	});
	await dropCalendarEntries();
	return updated;
}

export interface FileDateSource {
	horseId: string;
	dateId: string;
	date: string;
	due: boolean;
	title: string;
	fileName: string;
}

export const FILE_DATE_NOTE_LIMIT = 500;

/** The horse page's diary with a new entry prefilled from a date found in a file. */
export function diaryLinkForFileDate(category: string, source: FileDateSource): string {
	const note = `${source.title} (${source.fileName})`.slice(0, FILE_DATE_NOTE_LIMIT);
	const query = new URLSearchParams({
		category,
		action: 'add',
		date: source.date,
		note,
		fromFileDate: source.dateId
	});
	if (source.due === true) query.set('reminderDate', source.date);
	return `/app/horses/${path(source.horseId)}?${query}`;
}

// ---- What the upload dialog offers ---------------------------------------------

export function isPdf(file: { type?: string; name?: string }): boolean {
	return file.type === 'application/pdf' || (file.name ?? '').toLowerCase().endsWith('.pdf');
}

/** A horse the upload dialog offers. */
export interface HorseOption {
	horseId: string;
	name: string;
	ownerId?: string;
	ownerLabel?: string;
}

export interface HorseLike {
	horseId: string;
	name?: string;
	ownerId?: string;
	isShared?: boolean;
	access?: HorseAccess;
}

/** Horses the user may add files to: own ones, and shared ones whose files area is at edit level. */
export function horsesAcceptingFiles(horses: HorseLike[], userId: string | null): HorseOption[] {
	return horses
		.filter((h) => isHorseOwner(h, userId) || (h.access !== undefined && canEditArea(h.access, 'files')))
		.map((h) => ({ horseId: h.horseId, name: h.name ?? '' }));
}

export const documentsService = {
	getHorseDocuments,
	getAllHorseDocuments,
	uploadHorseDocument,
	reindexHorseDocument,
	updateHorseDocument,
	deleteHorseDocument,
	getHorseDocumentUrl,
	openHorseDocument,
	formatDocumentSize,
	isPdf,
	prepareDocumentFile,
	resolveDocumentDate,
	diaryLinkForFileDate
};
