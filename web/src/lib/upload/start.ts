// The upload road's own clean-up at start.
import { keptVideos } from './kept-videos';
import { pruneProcessedClips } from './processed-clips';

/** At start: the kept videos' and processed clips' files that no row names. Never throws. */
export async function pruneVideoOrphans(): Promise<void> {
	await keptVideos.pruneOrphanFiles();
	await pruneProcessedClips();
}
