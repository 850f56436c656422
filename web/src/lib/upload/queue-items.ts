// The record of one queued video, its identifiers and file names, and the
// repair of stored records that an interrupted run or an older format left.
import { isRecord } from '$lib/api/guards';

export type QueuedVideoStatus = 'queued' | 'uploading' | 'retry_wait' | 'failed_permanent';
export type QueuedVideoFailureKind = 'transient' | 'permanent' | 'missing_file';

/** One queued video, stored as the JSON of its row (absent fields left out). */
export interface QueuedVideoUpload {
	id: string;
	ownerUserId: string;
	horseId: string;
	horseName?: string;
	direction: string;
	gait: string;
	fps?: number | null;
	localVideoPath: string;
	fileName: string;
	fileSize: number;
	createdAt: number;
	status: QueuedVideoStatus;
	retries: number;
	lastAttemptAt?: number;
	nextAttemptAt?: number;
	lastError?: string;
	failureKind?: QueuedVideoFailureKind;
}

/** The caller's description of a new item. */
export interface QueuedVideoMetadata {
	horseId: string;
	horseName?: string;
	direction: string;
	gait: string;
	fps?: number | null;
	/** Path enqueueing: the name whose extension the copy takes. */
	fileName?: string;
	/** Path enqueueing: the identifier to use (also the host's `clientUploadId`). */
	clientUploadId?: string;
	/** Path enqueueing: "uploading" when the caller sends the item at once. */
	initialStatus?: 'queued' | 'uploading';
}

export const RECOVERED_NOTE = 'Upload interrupted when the app stopped; recovered for retry.';
export const INVALID_NOTE = 'The saved upload metadata is invalid. Remove this upload and record again.';
export const INCOMPLETE_NOTE = 'The saved upload metadata is incomplete. Remove this upload and record again.';
export const MISSING_FILE_NOTE = 'The local video file is missing. Remove this upload and record again.';

/** "vq_" + epoch ms + "_" + up to seven base-36 characters of a random fraction. */
export function newQueueId(now = Date.now(), random: () => number = Math.random): string {
	return `vq_${now}_${random().toString(36).slice(2, 9)}`;
}

/**
 * The extension of a copy: the text after the last "." of the name, "mp4" when
 * there is none. Only letters and digits are taken, as the copy's name is built
 * from it: anything else (a "/" or ".." of a crafted name) gives "mp4".
 */
export function copyExtension(name: string | undefined): string {
	if (!name) return 'mp4';
	const dot = name.lastIndexOf('.');
	const ext = dot >= 0 ? name.slice(dot + 1) : '';
	return /^[A-Za-z0-9]{1,16}$/.test(ext) ? ext : 'mp4';
}

/** The last component of a path, split at "/" and "\". */
export function lastPathComponent(path: string): string {
	return path.split(/[/\\]/).pop() ?? '';
}

function finite(value: unknown): number | undefined {
	if (value === null || value === undefined || value === '') return undefined;
	const n = Number(value);
	return Number.isFinite(n) ? n : undefined;
}

function text(value: unknown): string | undefined {
	return typeof value === 'string' ? value : undefined;
}

const KNOWN_STATUSES = new Set(['queued', 'uploading', 'retry_wait', 'failed_permanent']);
const FAILURE_KINDS = new Set(['transient', 'permanent', 'missing_file']);

/** The item without the fields that are absent (so stored JSON leaves them out). */
export function withoutEmptyFields(item: QueuedVideoUpload): QueuedVideoUpload {
	const out: Record<string, unknown> = {};
	for (const [key, value] of Object.entries(item)) if (value !== undefined) out[key] = value;
	return out as unknown as QueuedVideoUpload;
}

/**
 * A stored item repaired for loading, or null when it is to be dropped. `now`
 * is the time of the load; `owner` the activating user.
 */
export function normalizeItem(stored: unknown, now: number, owner: string): QueuedVideoUpload | null {
	if (!isRecord(stored)) return null;
	if (typeof stored.id !== 'string' || typeof stored.localVideoPath !== 'string') return null;
	let status = stored.status as string;
	if (status === 'uploaded') return null;
	let nextAttemptAt = finite(stored.nextAttemptAt);
	let lastError = text(stored.lastError);
	let failureKind = FAILURE_KINDS.has(stored.failureKind as string)
		? (stored.failureKind as QueuedVideoFailureKind)
		: undefined;

	if (status === 'uploading') {
		status = 'queued';
		nextAttemptAt = now;
		failureKind = 'transient';
		lastError = RECOVERED_NOTE;
	} else if (status === 'failed') {
		status = 'retry_wait';
		nextAttemptAt = nextAttemptAt ?? now;
		failureKind = 'transient';
	} else if (status === 'retry_wait') {
		nextAttemptAt = nextAttemptAt ?? now;
	} else if (!KNOWN_STATUSES.has(status)) {
		status = 'failed_permanent';
		nextAttemptAt = undefined;
		failureKind = 'permanent';
		lastError = INVALID_NOTE;
	}

	const item: QueuedVideoUpload = {
		id: stored.id,
		ownerUserId: text(stored.ownerUserId) || owner,
		horseId: text(stored.horseId) ?? '',
		horseName: text(stored.horseName),
		direction: text(stored.direction) ?? '',
		gait: text(stored.gait) ?? '',
		fps: finite(stored.fps),
		localVideoPath: stored.localVideoPath,
		fileName: text(stored.fileName) ?? '',
		fileSize: finite(stored.fileSize) ?? 0,
		createdAt: finite(stored.createdAt) ?? now,
		status: status as QueuedVideoStatus,
		retries: finite(stored.retries) ?? 0,
		lastAttemptAt: finite(stored.lastAttemptAt),
		nextAttemptAt,
		lastError,
		failureKind
	};
	if (!item.horseId || !item.fileName || !(item.fileSize > 0)) {
		item.status = 'failed_permanent';
		item.nextAttemptAt = undefined;
		item.failureKind = 'permanent';
		item.lastError = INCOMPLETE_NOTE;
	}
	return withoutEmptyFields(item);
}

/** Oldest first; ties keep their order (the sort is stable). */
export function byCreatedAt(items: QueuedVideoUpload[]): QueuedVideoUpload[] {
	return [...items].sort((a, b) => a.createdAt - b.createdAt);
}
