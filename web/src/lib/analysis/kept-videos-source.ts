// What the kept-videos panel reads of the kept videos (kept for later on this
// device): their list, delivered again after every change. The kept-videos
// store provides itself here; until then the list is empty.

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

const none: KeptVideosSource = {
	subscribe(listener) {
		listener([]);
		return () => {};
	}
};

let source: KeptVideosSource = none;

export function provideKeptVideos(next: KeptVideosSource | null): void {
	source = next ?? none;
}

export function keptVideosSource(): KeptVideosSource {
	return source;
}
