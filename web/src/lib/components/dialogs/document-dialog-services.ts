// Hands the page-wide upload dialog the documents service: the horses the user
// may add files to (from the core data store) and the upload itself. The
// signed-in layout loads this once.
import { getCurrentUserId } from '$lib/api/session-link';
import {
	horsesAcceptingFiles,
	prepareDocumentFile,
	uploadHorseDocument,
	type HorseLike
} from '$lib/services/documents';
import { setDocumentDialogServices } from './document-upload-dialog.svelte';

async function loadedHorses(): Promise<HorseLike[]> {
	const { coreDataStore } = await import('$lib/stores/core-data-store.svelte');
	await coreDataStore.ensure(['horses']);
	return coreDataStore.horses;
}

let lastHorses: HorseLike[] = [];

setDocumentDialogServices({
	offeredHorses: async () => {
		lastHorses = await loadedHorses();
		return horsesAcceptingFiles(lastHorses, getCurrentUserId());
	},
	findHorse: (horseId) => {
		const horse = lastHorses.find((h) => h.horseId === horseId);
		return horse ? { horseId: horse.horseId, name: horse.name ?? '' } : null;
	},
	prepareDocumentFile,
	uploadHorseDocument
});
