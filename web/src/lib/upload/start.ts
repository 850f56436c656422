// Puts the real upload queue behind the contract the sync store and the
// session use; the app calls it once at start, before the session is restored.
import { provideVideoQueue } from '$lib/services/upload-queue-contract';
import { videoQueue } from './video-queue';

export function startVideoQueue(): void {
	provideVideoQueue(videoQueue);
}
