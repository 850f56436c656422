// The last known document lists of the horses and offline copies of small
// documents, so the documents screens work without a connection. Copies and
// lists belong to the signed-in account: each account has a folder of its own
// under "horse-documents", and the account clean-up empties them.
import { exists, mkdir, readDir, readTextFile, remove, writeFile, writeTextFile } from '$lib/host/fs';
import { fetch } from '$lib/host/http';
import { appDataDir, join } from '$lib/host/path';
import { CACHE_TRIM_RATIO, cacheBudgets } from '$lib/cache/cache-budgets';
import { safeFileId } from './image-store';
import { apiRequestData, getCurrentUserId } from '$lib/api/session-link';
import { apiPath } from '$lib/api/api-path';

export const DOCUMENT_FOLDER = 'horse-documents';
export const ALL_DOCUMENTS_LIST_KEY = '__all__';
export const MAX_DOCUMENT_COPY_BYTES = 5242880;
const INDEX = '_index.json';

export interface DocumentRecord {
	documentId: string;
	horseName?: string;
	sizeBytes?: number;
	contentType?: string;
	[key: string]: unknown;
}

interface DocumentCopyEntry {
	localPath: string;
	size: number;
	lastAccessedAt: number;
}

interface DocumentCopyIndex {
	files: Record<string, DocumentCopyEntry>;
	lists: Record<string, DocumentRecord[]>;
}

/** The signed download URL of a document. */
export async function getHorseDocumentUrl(documentId: string): Promise<string> {
	const { url } = await apiRequestData<{ url: string }>(apiPath`/horse-documents/${documentId}/url`);
	return url;
}

export function extensionForContentType(contentType: unknown): string {
	if (contentType === 'application/pdf') return 'pdf';
	if (contentType === 'image/png') return 'png';
	if (contentType === 'image/webp') return 'webp';
	return 'jpg';
}

interface AccountCopies {
	owner: string;
	dir: string;
	index: DocumentCopyIndex;
}

let current: Promise<AccountCopies> | null = null;
let chain: Promise<void> = Promise.resolve();

function ownerKey(): string {
	return safeFileId(getCurrentUserId()) ?? 'anonymous';
}

/** The current account's folder and index, read once per account. */
function init(): Promise<AccountCopies> {
	const owner = ownerKey();
	if (!current) current = open(owner);
	return current.then((copies) => {
		if (copies.owner === owner) return copies;
		current = open(owner);
		return current;
	});
}

async function open(owner: string): Promise<AccountCopies> {
	try {
		const dir = await join(await appDataDir(), DOCUMENT_FOLDER, owner);
		await mkdir(dir, { recursive: true });
		let index: DocumentCopyIndex = { files: {}, lists: {} };
		try {
			const parsed = JSON.parse(await readTextFile(await join(dir, INDEX))) as Partial<DocumentCopyIndex>;
			index = { files: parsed.files ?? {}, lists: parsed.lists ?? {} };
		} catch {
			// no index yet, or unreadable: empty
		}
		return { owner, dir, index };
	} catch (error) {
		current = null;
		throw error;
	}
}

async function saveIndex(copies: AccountCopies): Promise<void> {
	await writeTextFile(await join(copies.dir, INDEX), JSON.stringify(copies.index));
}

async function prune(copies: AccountCopies): Promise<void> {
	const listed = new Set(Object.values(copies.index.lists).flatMap((list) => list.map((d) => d.documentId)));
	for (const [id, entry] of Object.entries(copies.index.files)) {
		if (listed.has(id)) continue;
		await remove(entry.localPath).catch(() => {});
		delete copies.index.files[id];
	}
	let total = Object.values(copies.index.files).reduce((sum, e) => sum + e.size, 0);
	const budget = cacheBudgets.disk.documents;
	if (total <= budget) return;
	const oldestFirst = Object.entries(copies.index.files).sort(([, a], [, b]) => a.lastAccessedAt - b.lastAccessedAt);
	for (const [id, entry] of oldestFirst) {
		if (total <= budget * CACHE_TRIM_RATIO) break;
		await remove(entry.localPath).catch(() => {});
		delete copies.index.files[id];
		total -= entry.size;
	}
}

function scheduleCopies(copies: AccountCopies, documents: DocumentRecord[]): void {
	const wanted = documents.filter(
		(d) =>
			typeof d.sizeBytes === 'number' &&
			d.sizeBytes > 0 &&
			d.sizeBytes <= MAX_DOCUMENT_COPY_BYTES &&
			safeFileId(d.documentId) &&
			!copies.index.files[d.documentId]
	);
	if (wanted.length === 0) return;
	chain = chain.then(async () => {
		try {
			for (const doc of wanted) {
				if (copies.index.files[doc.documentId]) continue;
				const total = Object.values(copies.index.files).reduce((sum, e) => sum + e.size, 0);
				if (total + (doc.sizeBytes ?? 0) > cacheBudgets.disk.documents) return;
				const url = await getHorseDocumentUrl(doc.documentId);
				const response = await fetch(url);
				if (response.status < 200 || response.status > 299) {
					void response.body?.cancel().catch(() => {});
					continue;
				}
				const bytes = new Uint8Array(await response.arrayBuffer());
				const name = `${safeFileId(doc.documentId)}.${extensionForContentType(doc.contentType)}`;
				const localPath = await join(copies.dir, name);
				await writeFile(localPath, bytes);
				copies.index.files[doc.documentId] = { localPath, size: bytes.byteLength, lastAccessedAt: Date.now() };
				await saveIndex(copies);
			}
		} catch (error) {
			console.warn('Skipping offline copy of a horse document for now', error);
		}
	});
}

/** Resolves when the copies scheduled so far are done (tests and shutdown). */
export function documentCopiesSettled(): Promise<void> {
	return chain;
}

export async function saveDocumentList(listKey: string, documents: DocumentRecord[]): Promise<void> {
	try {
		const copies = await init();
		copies.index.lists[listKey] = documents;
		await prune(copies);
		await saveIndex(copies);
		scheduleCopies(copies, documents);
	} catch (error) {
		console.warn('Could not save horse documents for offline use', error);
	}
}

export async function getSavedDocumentList(listKey: string): Promise<DocumentRecord[] | null> {
	try {
		return (await init()).index.lists[listKey] ?? null;
	} catch {
		return null;
	}
}

export async function updateSavedDocument(documentId: string, document: DocumentRecord | null): Promise<void> {
	try {
		const copies = await init();
		for (const [key, list] of Object.entries(copies.index.lists)) {
			copies.index.lists[key] = document
				? list.map((d) =>
						d.documentId === documentId ? { ...document, horseName: document.horseName ?? d.horseName } : d
					)
				: list.filter((d) => d.documentId !== documentId);
		}
		if (!document && copies.index.files[documentId]) {
			await remove(copies.index.files[documentId]!.localPath).catch(() => {});
			delete copies.index.files[documentId];
		}
		await saveIndex(copies);
	} catch (error) {
		console.warn('Could not update saved horse documents', error);
	}
}

export async function getOfflineDocumentPath(documentId: string): Promise<string | null> {
	try {
		const copies = await init();
		const entry = copies.index.files[documentId];
		if (!entry) return null;
		if (await exists(entry.localPath)) {
			entry.lastAccessedAt = Date.now();
			await saveIndex(copies);
			return entry.localPath;
		}
		delete copies.index.files[documentId];
		await saveIndex(copies);
		return null;
	} catch {
		return null;
	}
}

export async function cleanupDocumentCopies(): Promise<void> {
	try {
		const copies = await init();
		await prune(copies);
		await saveIndex(copies);
	} catch (error) {
		console.warn('Could not clean up horse document copies', error);
	}
}

/** Every account's copies and lists. */
export async function clearDocumentCopies(): Promise<void> {
	try {
		const root = await join(await appDataDir(), DOCUMENT_FOLDER);
		if (await exists(root)) {
			for (const entry of await readDir(root)) {
				await remove(await join(root, entry.name), { recursive: entry.isDirectory }).catch(() => {});
			}
		}
	} catch (error) {
		console.warn('Could not clear horse document copies', error);
	}
	current = null;
}

export async function getDocumentCopyStats(): Promise<{ totalSize: number; totalFiles: number }> {
	try {
		const files = Object.values((await init()).index.files);
		return { totalSize: files.reduce((sum, e) => sum + e.size, 0), totalFiles: files.length };
	} catch {
		return { totalSize: 0, totalFiles: 0 };
	}
}

export const documentOfflineCopies = {
	saveDocumentList,
	getSavedDocumentList,
	updateSavedDocument,
	getOfflineDocumentPath,
	cleanupDocumentCopies,
	clearDocumentCopies,
	getDocumentCopyStats,
	ALL_DOCUMENTS_LIST_KEY
};
