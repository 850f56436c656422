// Picking a horse photo through the system's file dialog, with the same size
// limits as profile pictures, and the 400×400 PNG that a crop becomes.
import { open as openDialog } from '$lib/host/dialog';
import { IMAGE_FILTER, readChosenPicture } from '$lib/components/profile/profile-image';

export { PictureRefusedError } from '$lib/components/profile/profile-image';

export { cropToPng, PROFILE_IMAGE_SIZE as HORSE_IMAGE_SIZE } from '$lib/components/profile/profile-image';

/** The chosen picture as a blob, null when the user chose nothing; throws for an unreadable or oversized file. */
export async function pickHorsePhoto(): Promise<Blob | null> {
	const path = await openDialog({ multiple: false, directory: false, filters: [IMAGE_FILTER] });
	if (typeof path !== 'string' || !path) return null;
	return readChosenPicture(path);
}

export const horseImageFileName = (horseId: string): string => `horse-${horseId}.png`;
