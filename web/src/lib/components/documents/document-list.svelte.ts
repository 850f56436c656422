// The state both document views keep: the list, which file is opening or
// being re-read, the open details and the dialogs' files, with the open and
// re-read actions and their toasts.
import { toast } from 'svelte-sonner';
import { t } from '$lib/i18n';
import { apiFailure } from '$lib/components/dialogs/document-upload-dialog.svelte';
import { openHorseDocument, reindexHorseDocument, type HorseDocument } from '$lib/services/documents';

export class DocumentList {
	documents = $state<HorseDocument[]>([]);
	loading = $state(true);
	search = $state('');
	expandedId = $state<string | null>(null);
	openingId = $state<string | null>(null);
	rereadingId = $state<string | null>(null);
	editing = $state<HorseDocument | null>(null);
	deleting = $state<HorseDocument | null>(null);
	#round = 0;

	get busy(): boolean {
		return this.openingId !== null || this.rereadingId !== null;
	}

	/** Loads the list; a newer load makes an older answer void. */
	async load(request: () => Promise<HorseDocument[]>, onLoaded?: (count: number) => void): Promise<void> {
		const round = ++this.#round;
		this.loading = true;
		try {
			const list = await request();
			if (round !== this.#round) return;
			this.documents = Array.isArray(list) ? list : [];
			onLoaded?.(this.documents.length);
		} catch (error) {
			if (round !== this.#round) return;
			console.error('Failed to load files:', error);
			toast.error(t('documents.loadFailed'));
		} finally {
			if (round === this.#round) this.loading = false;
		}
	}

	toggle(documentId: string): void {
		this.expandedId = this.expandedId === documentId ? null : documentId;
	}

	replace(doc: HorseDocument): void {
		this.documents = this.documents.map((d) =>
			d.documentId === doc.documentId ? { ...doc, horseName: doc.horseName ?? d.horseName } : d
		);
	}

	remove(documentId: string): void {
		this.documents = this.documents.filter((d) => d.documentId !== documentId);
		if (this.expandedId === documentId) this.expandedId = null;
	}

	async open(doc: HorseDocument): Promise<void> {
		if (this.busy) return;
		this.openingId = doc.documentId;
		try {
			await openHorseDocument(doc.documentId);
		} catch (error) {
			console.error('Error opening the file:', error);
			toast.error(t('documents.openFailed'));
		} finally {
			this.openingId = null;
		}
	}

	async reread(doc: HorseDocument): Promise<void> {
		if (this.busy) return;
		const text = t;
		this.rereadingId = doc.documentId;
		try {
			const result = await reindexHorseDocument(doc.documentId);
			if (result?.document) this.replace(result.document);
			if (result?.indexOutcome === 'indexed') toast.success(text('documents.reindexed'));
			else toast.error(text('documents.outcomeIndexFailed'));
		} catch (error) {
			const failure = apiFailure(error);
			toast.error(failure.isApi && failure.message ? failure.message : text('documents.outcomeIndexFailed'));
		} finally {
			this.rereadingId = null;
		}
	}
}
