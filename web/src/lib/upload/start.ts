// Puts the real upload queue behind the contract the sync store and the
// session use; the app calls it once at start, before the session is restored.
import { provideVideoQueue } from '$lib/services/upload-queue-contract';
import { videoQueue } from './video-queue';
import { keptVideos } from './kept-videos';
import { pruneProcessedClips } from './processed-clips';

export function startVideoQueue(): void {
	provideVideoQueue(videoQueue);
}

/** At start: the kept videos' and processed clips' files that no row names. Never throws. */
export async function pruneVideoOrphans(): Promise<void> {
	await keptVideos.pruneOrphanFiles();
	await pruneProcessedClips();
}
