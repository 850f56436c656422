// A file the assistant points at opens in the system's viewer: the offline
// copy when there is one, else its signed address.
import { openPath, openUrl } from '$lib/host/opener';
import { getHorseDocumentUrl, getOfflineDocumentPath } from './document-copies';

export async function openHorseDocument(documentId: string): Promise<void> {
	const local = await getOfflineDocumentPath(documentId).catch(() => null);
	if (local) {
		try {
			await openPath(local);
			return;
		} catch (error) {
			console.warn('Could not open the offline copy of the document:', error);
		}
	}
	await openUrl(await getHorseDocumentUrl(documentId));
}
