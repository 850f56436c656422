// What the kept-videos panel reads of the kept videos (kept for later on this
// device): their list, delivered again after every change. The page's wiring
// (src/lib/wiring.ts) hands the kept-videos store over here.

export interface KeptVideoSummary {
	id: string;
	horseId: string;
	horseName?: string;
	/** Epoch milliseconds or a date-time text. */
	createdAt: number | string;
}

export interface KeptVideosSource {
	/** Delivers the current user's kept videos, newest first, now and after every change. */
	subscribe(listener: (videos: KeptVideoSummary[]) => void): () => void;
}

let source: KeptVideosSource | null = null;

export function provideKeptVideos(next: KeptVideosSource): void {
	source = next;
}

export function keptVideosSource(): KeptVideosSource {
	if (!source) throw new Error('The kept videos are not joined to the page yet.');
	return source;
}
