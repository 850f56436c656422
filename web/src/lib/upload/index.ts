// The persistent upload queue of analysis videos and its rules.
export {
	videoQueue,
	VideoQueue,
	writeBrowserFileToAppData,
	VIDEOS_FOLDER,
	LEGACY_QUEUE_FILE,
	BUSY_MESSAGE,
	NOT_FOUND_MESSAGE,
	NO_USER_MESSAGE,
	NO_USER_ID_MESSAGE,
	type BrowserVideoFile,
	type VideoQueueProcessResult,
	type VideoUploadFunction
} from './video-queue';
export {
	classifyVideoUploadError,
	calculateVideoRetryAt,
	PERMANENT_UPLOAD_PHRASES,
	PERMANENT_UPLOAD_STATUSES
} from './upload-errors';
export type { VideoUploadErrorClass } from './upload-errors';
export { normalizeItem } from './queue-items';
export type { QueuedVideoMetadata, QueuedVideoUpload, QueuedVideoStatus, QueuedVideoFailureKind } from './queue-items';
export { pruneVideoOrphans } from './start';
export {
	keptVideos,
	KEPT_VIDEOS_FOLDER,
	type KeptVideo,
	type KeptVideoMeta,
	type KeptCheckMessage
} from './kept-videos';
export {
	adoptProcessedClip,
	discardProcessedClip,
	pruneProcessedClips,
	PROCESSED_CLIPS_FOLDER
} from './processed-clips';
