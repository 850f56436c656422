// The page-wide "Add files" dialog: its open state, the horse to preselect, the
// counter that document lists watch, the rules for chosen files, and the
// services the documents module hands over.
import { apiRequestData } from '$lib/api';
import { MAX_DOCUMENT_BYTES, isPdf, type HorseOption } from '$lib/services/documents';
import { getCurrentUserProfile } from '$lib/services/users';
import { isAdministrator } from '$lib/components/admin/admin-form';
export const ACCEPTED_FILE_TYPES = 'application/pdf,.pdf,image/jpeg,image/png,image/webp,image/heic,image/heif';
export const READ_WITH_AI_KEY = 'velmora.documents.readWithAi';

class DocumentUploadDialogStore {
	opened = $state(false);
	preselectedHorseId = $state<string | null>(null);
	uploadVersion = $state(0);

	open = (horseId: string | null = null): void => {
		this.preselectedHorseId = horseId;
		this.opened = true;
	};

	notifyUploaded = (): void => {
		this.uploadVersion += 1;
	};
}

export const documentUploadDialog = new DocumentUploadDialogStore();

export interface DocumentUploadResult {
	document?: { displayName?: string };
	indexOutcome?: string;
}

export type DocumentUploadState = 'queued' | 'uploading' | 'done' | 'error';

export interface DocumentUploadItem {
	id: string;
	file: File;
	state: DocumentUploadState;
	resultName?: string;
	outcome?: string;
	error?: string;
}

export interface DocumentDialogServices {
	/** The horses the user may add files to (own ones, and shared ones with files at edit level). */
	offeredHorses(): Promise<HorseOption[]>;
	/** A horse of the loaded horse list by id (an administrator's preselection of another user's horse). */
	findHorse(horseId: string): HorseOption | null;
	isAdministrator(): Promise<boolean>;
	searchHorses(text: string): Promise<HorseOption[]>;
	prepareDocumentFile(file: File): Promise<File>;
	uploadHorseDocument(horseId: string, file: File, readWithAi: boolean): Promise<DocumentUploadResult>;
}

export interface SearchOwner {
	userId?: string;
	firstName?: string | null;
	lastName?: string | null;
	username?: string | null;
	email?: string | null;
}

/** "First Last" (or the username when there is no name), " · ", the e-mail. */
export function ownerLabel(owner: SearchOwner | null | undefined): string {
	const name = `${owner?.firstName ?? ''} ${owner?.lastName ?? ''}`.trim() || (owner?.username ?? '');
	return `${name} · ${owner?.email ?? ''}`;
}

/** An administrator's search over every horse. */
export async function searchAllHorses(text: string): Promise<HorseOption[]> {
	const reply = await apiRequestData<{ items?: { horseId: string; name: string; owner?: SearchOwner }[] }>(
		'/horses/manage/search',
		{ method: 'POST', body: { search: text } }
	);
	return (reply.items ?? []).map((item) => ({
		horseId: item.horseId,
		name: item.name,
		ownerId: item.owner?.userId,
		ownerLabel: ownerLabel(item.owner)
	}));
}

/** Whether the profile (cached form) carries an administrator role; a failed read counts as no. */
export async function profileIsAdministrator(): Promise<boolean> {
	return isAdministrator(await getCurrentUserProfile(true));
}

let services: DocumentDialogServices | null = null;

/** The page's wiring (src/lib/wiring.ts) hands the documents service over here once. */
export function provideDocumentDialogServices(next: DocumentDialogServices): void {
	services = next;
}

export function documentDialogServices(): DocumentDialogServices {
	if (!services) throw new Error('The document dialog is not joined to the documents service yet.');
	return services;
}

export interface RefusedFile {
	name: string;
	key: 'documents.unsupportedType' | 'documents.fileTooLarge';
}

/** Splits chosen files into those listed and those refused (a toast each). */
export function screenChosenFiles(files: Iterable<File>): { accepted: File[]; refused: RefusedFile[] } {
	const accepted: File[] = [];
	const refused: RefusedFile[] = [];
	for (const file of files) {
		const pdf = isPdf(file);
		if (!pdf && !file.type.startsWith('image/')) refused.push({ name: file.name, key: 'documents.unsupportedType' });
		else if (pdf && file.size > MAX_DOCUMENT_BYTES) refused.push({ name: file.name, key: 'documents.fileTooLarge' });
		else accepted.push(file);
	}
	return { accepted, refused };
}

export function outcomeKey(outcome: string | undefined): string {
	switch (outcome) {
		case 'indexed':
			return 'documents.outcomeIndexed';
		case 'skipped':
			return 'documents.outcomeSkipped';
		case 'ai_unavailable':
			return 'documents.outcomeAiUnavailable';
		case 'duplicate':
			return 'documents.outcomeDuplicate';
		default:
			return 'documents.outcomeIndexFailed';
	}
}

export function readWithAiStored(): boolean {
	try {
		return localStorage.getItem(READ_WITH_AI_KEY) !== 'false';
	} catch {
		return true;
	}
}

export function storeReadWithAi(on: boolean): void {
	try {
		localStorage.setItem(READ_WITH_AI_KEY, on ? 'true' : 'false');
	} catch {
		// The choice then lasts only for this dialog.
	}
}

/** The error of an API failure: its status and body, when it has them. */
export function apiFailure(error: unknown): { status?: number; message?: string; body?: unknown; isApi: boolean } {
	if (error && typeof error === 'object' && (error as { name?: string }).name === 'ApiClientError') {
		const e = error as { status?: number; message?: string; body?: unknown };
		return { status: e.status, message: e.message, body: e.body, isApi: true };
	}
	return { isApi: false };
}
