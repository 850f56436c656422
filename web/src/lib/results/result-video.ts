// The result page's video: the clean video under the pose overlay when there
// is one, else the rendered video, tried three times with growing pauses.

export interface PlayableVideo {
	src: string;
	release(): void;
}

export interface ResultVideoDeps {
	getPoseOverlay(analysisId: string, version: number): Promise<unknown>;
	getVideo(key: string, getUrl: () => Promise<string | null>, force: boolean): Promise<PlayableVideo | null>;
	getCleanVideoUrl(analysisId: string): Promise<string | null>;
	getAnalysisVideoUrl(analysisId: string): Promise<string | null>;
	/** True once the back end has said the analysis has no video at all. */
	videoMissing?(analysisId: string): boolean;
	sleep?(ms: number): Promise<void>;
}

/** Pauses after the first and second failed attempt. */
export const VIDEO_RETRY_PAUSES_MS = [2000, 4000] as const;
export const VIDEO_ATTEMPTS = 3;

export interface ResultVideo {
	video: PlayableVideo | null;
	overlay: unknown;
	/** No video because the analysis has none, not because it could not be fetched. */
	missing: boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function loadResultVideo(
	analysisId: string,
	version: number,
	force: boolean,
	deps: ResultVideoDeps
): Promise<ResultVideo> {
	const key = version > 0 ? `${analysisId}-v${version}` : analysisId;
	const sleep = deps.sleep ?? wait;
	let overlay: unknown = null;
	try {
		overlay = await deps.getPoseOverlay(analysisId, version);
	} catch {
		overlay = null;
	}
	let video: PlayableVideo | null = null;
	if (overlay) {
		video = await deps.getVideo(`${key}-clean`, () => deps.getCleanVideoUrl(analysisId), force);
		// Without its clean video the overlay would be drawn over the rendered one.
		if (!video) overlay = null;
	}
	for (let attempt = 0; !video && attempt < VIDEO_ATTEMPTS; attempt++) {
		video = await deps.getVideo(key, () => deps.getAnalysisVideoUrl(analysisId), force || attempt > 0);
		// A video the back end does not have will not turn up by asking again.
		if (!video && deps.videoMissing?.(analysisId)) break;
		if (!video && attempt < VIDEO_RETRY_PAUSES_MS.length) await sleep(VIDEO_RETRY_PAUSES_MS[attempt]!);
	}
	return { video, overlay: video ? overlay : null, missing: !video && deps.videoMissing?.(analysisId) === true };
}
