// From a prepared clip to the moment the back end holds its video: the clip
// goes into the persistent upload queue (so nothing is lost) and is sent at
// once, or only queued when the device is offline or the connection fails. A
// second analysis is refused while the back end reports one in progress.
import { hostUploadAnalysisVideo } from '$lib/api';
import { advancedCache, CacheKeys } from '$lib/cache/advanced-cache';
import { connectivity } from '$lib/connectivity/connectivity.svelte';
import { getCurrentUserId } from '$lib/api/session-link';
import { revalidateResources } from '$lib/offline/invalidation';
import { classifyVideoUploadError } from '$lib/upload/upload-errors';
import { lastPathComponent } from '$lib/upload/queue-items';
import { videoQueue } from '$lib/upload/video-queue';
import { activeAnalysisPoller, checkActiveAnalyses } from './pollers';
import { UserFacingError } from '$lib/api/failures';
import { t } from '$lib/i18n';
import { clearSendMark, markSendStarted } from './interrupted-send';

export interface AnalysisDescription {
	horseId: string;
	direction: string;
	gait: string;
	fps?: number | null;
}

export interface CreationHooks {
	/** Told the upload's `clientUploadId` before the host starts sending. */
	onUploadId?: (clientUploadId: string) => void;
}

export interface OfflineQueuedResult {
	/** The queue item's id, not a back-end analysis. */
	analysisId: string;
	status: 'queued_offline';
	message: string;
	horseId: string;
	direction: string;
	gait: string;
	createdAt: string;
}

/** The host's answer: at least the new analysis's id. */
export interface UploadedResult {
	analysisId: string;
	status?: string;
	[field: string]: unknown;
}

export const NO_SESSION_MESSAGE = 'Your session must be restored before uploading a video.';
export const BUSY_MESSAGE =
	'Cannot start new analysis: Another analysis is already in progress. Please wait for it to complete.';
export const QUEUED_OFFLINE_MESSAGE = 'Video queued for upload when back online';
export const QUEUED_AFTER_FAILURE_MESSAGE = 'Video saved: it will be sent when the connection allows';

/** "upload_" + epoch ms + "_" + up to seven base-36 characters of a random fraction. */
export function newClientUploadId(now = Date.now(), random: () => number = Math.random): string {
	return `upload_${now}_${random().toString(36).slice(2, 9)}`;
}

/** The clip's name for the queue: a final ".webm" (any case) becomes ".mp4". */
export function queueFileName(videoPath: string): string {
	const name = lastPathComponent(videoPath);
	const dot = name.lastIndexOf('.');
	if (dot >= 0 && name.slice(dot + 1).toLowerCase() === 'webm') return `${name.slice(0, dot)}.mp4`;
	return name;
}

function queuedResult(id: string, description: AnalysisDescription, message: string): OfflineQueuedResult {
	return {
		analysisId: id,
		status: 'queued_offline',
		message,
		horseId: description.horseId,
		direction: description.direction,
		gait: description.gait,
		createdAt: new Date().toISOString()
	};
}

const NO_SPACE = /no space left|ENOSPC|os error 28|disk is full|disk quota|quota exceeded/i;

/**
 * What the user reads when the clip could not be copied into the queue or its
 * row stored: plain words, without the host's paths. A full disk is named as
 * such; any other failure says the video could not be saved.
 */
export function queueCopyFailureText(error: unknown, tr: (key: string) => string = t): string {
	const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error ?? '');
	return NO_SPACE.test(text) ? tr('errors.diskFull') : tr('videoRecorder.error.save');
}

/** The clip in the queue; a host failure to store it becomes the text of `queueCopyFailureText`. */
async function enqueueCopy(...args: Parameters<typeof videoQueue.enqueueVideoPath>) {
	await markSendStarted({ userId: getCurrentUserId() ?? '', horseId: args[1].horseId, startedAt: Date.now() });
	try {
		return await videoQueue.enqueueVideoPath(...args);
	} catch (error) {
		// The page's own refusals (no session, a bad id) are already written for their callers.
		if (typeof error !== 'string') throw error;
		console.error('Failed to copy the video into the upload queue:', error);
		throw new UserFacingError(queueCopyFailureText(error));
	} finally {
		await clearSendMark();
	}
}

/** A failure that waiting can mend and that no answer of the back end refused. */
function keepsForLater(error: unknown): boolean {
	const status = (error as { status?: unknown } | null)?.status;
	if (typeof status !== 'number' || !Number.isFinite(status)) return true;
	return status === 408 || status === 429 || status >= 500;
}

// Creations run one after the other: two started together would both pass
// the active check before the back end had seen either video.
let lastCreation: Promise<unknown> = Promise.resolve();

export function createAnalysisFromVideo(
	videoPath: string,
	description: AnalysisDescription,
	hooks: CreationHooks = {}
): Promise<UploadedResult | OfflineQueuedResult> {
	const run = lastCreation.catch(() => {}).then(() => create(videoPath, description, hooks));
	lastCreation = run;
	return run;
}

async function create(
	videoPath: string,
	description: AnalysisDescription,
	hooks: CreationHooks
): Promise<UploadedResult | OfflineQueuedResult> {
	const userId = getCurrentUserId();
	if (!userId) throw new Error(NO_SESSION_MESSAGE);
	await videoQueue.activateForUser(userId, { claimUnownedLegacyItems: false });
	const fileName = queueFileName(videoPath);
	const { horseId, direction, gait, fps } = description;

	if (!connectivity.isOnline) {
		const item = await enqueueCopy(videoPath, { horseId, direction, gait, fps, fileName });
		return queuedResult(item.id, description, QUEUED_OFFLINE_MESSAGE);
	}

	try {
		const active = await checkActiveAnalyses();
		if (active?.hasActive) throw new Error(BUSY_MESSAGE);

		const clientUploadId = newClientUploadId();
		const item = await enqueueCopy(videoPath, {
			horseId,
			direction,
			gait,
			fps,
			fileName,
			clientUploadId,
			initialStatus: 'uploading'
		});
		hooks.onUploadId?.(item.id);

		let answer: UploadedResult;
		try {
			answer = (await videoQueue.uploadItemNow(item.id, (queued) => hostUploadAnalysisVideo(queued))) as UploadedResult;
		} catch (error) {
			if (classifyVideoUploadError(error).kind === 'permanent') {
				await videoQueue.removeItem(item.id);
				throw error;
			}
			if (keepsForLater(error)) return queuedResult(item.id, description, QUEUED_AFTER_FAILURE_MESSAGE);
			throw error;
		}

		await advancedCache.delete(CacheKeys.ANALYSES);
		if (horseId) await advancedCache.delete(CacheKeys.HORSE_ANALYSES(horseId));
		await advancedCache.clear('calendar');
		revalidateResources('analyses');
		await activeAnalysisPoller.forceCheckActiveAnalyses();
		return answer;
	} catch (error) {
		console.error('Failed to upload video path for analysis', error);
		throw error;
	}
}
