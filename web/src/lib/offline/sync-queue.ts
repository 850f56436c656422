// The offline change queue: horse and diary changes that could not reach the
// back end, kept in a file so they survive a restart, and replayed in order. A
// record created offline carries a temporary id until its create is replayed.
import { exists, mkdir, readTextFile, writeTextFile } from '$lib/host/fs';
import { appDataDir, BaseDirectory, join } from '$lib/host/path';
import { getCurrentUserId } from '$lib/api/session-link';
import { errorText } from '$lib/utils/error-text';

export const QUEUE_FOLDER = 'offline-data';
export const QUEUE_FILE = 'sync-queue.json';
export const TEMP_ID_PREFIX = 'temp_';

export type SyncOperation = 'create' | 'update' | 'delete';
export type SyncEntityType = 'horse' | 'diary';

export interface SyncQueueItem {
	id: string;
	createdAt: number;
	retries: number;
	userId?: string;
	operation: SyncOperation;
	entityType: SyncEntityType;
	entityId: string;
	tempId?: string;
	endpoint: string;
	method: string;
	body?: unknown;
	lastError?: string;
}

export type SyncChange = Pick<SyncQueueItem, 'operation' | 'entityType' | 'entityId' | 'endpoint' | 'method'> & {
	body?: unknown;
	tempId?: string;
};

export interface SyncResult {
	success: boolean;
	item: SyncQueueItem;
	serverResponse?: unknown;
	error?: string;
	discarded?: boolean;
	status?: number;
}

export type SendFunction = (item: SyncQueueItem) => Promise<unknown>;

/** The start of the text of a replay that stopped because the file could not be written. */
export const SAVE_FAILED_MESSAGE = 'The offline changes could not be saved on this device.';

/**
 * Member of a replayed create's body that names it: the record's temporary id
 * (or the item's id), the same on every attempt, so a back end that has taken
 * the create once answers a repeat with that first result.
 */
export const CLIENT_REQUEST_ID_FIELD = 'clientRequestId';

/** A create with its client request id in the body; other items unchanged. */
export function withClientRequestId(item: SyncQueueItem): SyncQueueItem {
	if (item.operation !== 'create') return item;
	const body = item.body;
	if (body !== undefined && body !== null && (typeof body !== 'object' || Array.isArray(body))) return item;
	return {
		...item,
		body: { ...(body as Record<string, unknown> | undefined), [CLIENT_REQUEST_ID_FIELD]: item.tempId ?? item.id }
	};
}

function localId(prefix: string): string {
	return `${prefix}_${Date.now()}_${Math.random().toString(36).slice(2, 9)}`;
}

export const generateTempId = (): string => localId('temp');
export const isTempId = (id: unknown): id is string => typeof id === 'string' && id.startsWith(TEMP_ID_PREFIX);

/** The status an error carries: its own numeric `status`, else one named in its text. */
export function syncErrorStatus(error: unknown): number | undefined {
	const own = (error as { status?: unknown } | null)?.status;
	if (typeof own === 'number' && Number.isFinite(own)) return own;
	const text = errorText(error);
	const match = /(?:API error|status|Server error)\s+(\d{3})/i.exec(text);
	return match ? Number(match[1]) : undefined;
}

/** A refusal that will not change on a retry: 4xx but 401, 408, 425 and 429. */
export function isPermanentClientError(error: unknown): boolean {
	const status = syncErrorStatus(error);
	return status !== undefined && status >= 400 && status <= 499 && ![401, 408, 425, 429].includes(status);
}

/**
 * True when the item was queued by the signed-in user. An item without an owner,
 * or any item while nobody is known, is never replayed or counted: it could
 * belong to an account other than the one signed in now.
 */
export function belongsToCurrentUser(item: SyncQueueItem): boolean {
	const current = getCurrentUserId();
	return !!current && item.userId === current;
}

function errorMessage(error: unknown): string {
	if (error instanceof Error) return error.message;
	if (typeof error === 'string') return error;
	return (error as { message?: string } | null)?.message ?? String(error);
}

function serverIdOf(answer: unknown): string | null {
	if (!answer || typeof answer !== 'object') return null;
	const a = answer as Record<string, unknown>;
	for (const key of ['horseId', 'diaryId', 'analysisId', 'id']) {
		const v = a[key];
		if (v !== undefined && v !== null && v !== '') return String(v);
	}
	return null;
}

function replaceAll(text: string, ids: Map<string, string>): string {
	let out = text;
	for (const [temp, server] of ids) out = out.split(temp).join(server);
	return out;
}

/** The item with every mapped temporary id replaced; the item itself is not changed. */
export function resolveIds(item: SyncQueueItem, ids: Map<string, string>): SyncQueueItem {
	if (ids.size === 0) return item;
	const out: SyncQueueItem = { ...item, endpoint: replaceAll(item.endpoint, ids) };
	const mapped = ids.get(item.entityId);
	if (mapped) out.entityId = mapped;
	if (item.body !== undefined && item.body !== null) out.body = JSON.parse(replaceAll(JSON.stringify(item.body), ids));
	return out;
}

type QueueListener = (items: SyncQueueItem[]) => void;
type ResultListener = (results: SyncResult[]) => void;

class SyncQueue {
	queue: SyncQueueItem[] = [];
	initialized = false;
	initPromise: Promise<void> | null = null;
	syncing = false;
	readonly listeners: QueueListener[] = [];
	readonly syncResultListeners: ResultListener[] = [];
	/**
	 * Temporary ids whose create the back end has accepted, for the life of the
	 * page: later changes queued under the temporary id go out with the server id.
	 */
	readonly resolvedIds = new Map<string, string>();
	#path: string | null = null;

	init(): Promise<void> {
		if (this.initialized) return Promise.resolve();
		if (!this.initPromise) {
			this.initPromise = this.#start().catch((error) => {
				this.initPromise = null;
				throw error;
			});
		}
		return this.initPromise;
	}

	async #start(): Promise<void> {
		const folder = await join(await appDataDir(), QUEUE_FOLDER);
		if (!(await exists(folder))) await mkdir(QUEUE_FOLDER, { baseDir: BaseDirectory.AppData, recursive: true });
		await this.loadQueue();
		this.initialized = true;
		this.notifyListeners();
	}

	async getQueuePath(): Promise<string> {
		if (!this.#path) this.#path = await join(await appDataDir(), QUEUE_FOLDER, QUEUE_FILE);
		return this.#path;
	}

	async loadQueue(): Promise<void> {
		try {
			const path = await this.getQueuePath();
			if (!(await exists(path))) return;
			const parsed: unknown = JSON.parse(await readTextFile(path));
			this.queue = Array.isArray(parsed) ? (parsed as SyncQueueItem[]) : [];
		} catch (error) {
			console.warn('Failed to load sync queue:', error);
			this.queue = [];
		}
	}

	/** Rewrites the file; a failure is logged and reaches the caller (the file keeps its previous content). */
	async saveQueue(): Promise<void> {
		try {
			await writeTextFile(await this.getQueuePath(), JSON.stringify(this.queue));
		} catch (error) {
			console.error('Failed to save sync queue:', error);
			throw error;
		}
	}

	generateId(): string {
		return localId('sq');
	}

	generateTempId(): string {
		return generateTempId();
	}

	async enqueue(change: SyncChange): Promise<SyncQueueItem> {
		await this.init();
		const userId = getCurrentUserId();
		const item: SyncQueueItem = resolveIds(
			{
				...change,
				id: this.generateId(),
				createdAt: Date.now(),
				retries: 0,
				...(userId ? { userId } : {})
			},
			this.resolvedIds
		);
		const same = (q: SyncQueueItem) =>
			q.entityType === item.entityType && q.entityId === item.entityId && q.userId === item.userId;
		const before = this.queue.slice();
		if (item.operation === 'update') {
			const at = this.queue.findIndex((q) => q.operation === 'update' && same(q));
			if (at >= 0) this.queue[at] = item;
			else this.queue.push(item);
		} else if (item.operation === 'delete' && isTempId(item.entityId)) {
			// Created and deleted offline: the back end never needs to hear of it.
			this.queue = this.queue.filter((q) => !same(q));
		} else {
			this.queue.push(item);
		}
		try {
			await this.saveQueue();
		} catch (error) {
			// Not stored is not queued: the caller tells the user, and a restart finds what they were told.
			this.queue = before;
			throw error;
		}
		this.notifyListeners();
		return item;
	}

	async removeItem(id: string): Promise<void> {
		await this.init();
		this.queue = this.queue.filter((q) => q.id !== id);
		await this.saveQueue();
		this.notifyListeners();
	}

	async clearQueue(): Promise<void> {
		await this.init();
		this.queue = [];
		await this.saveQueue();
		this.notifyListeners();
	}

	async getQueue(): Promise<SyncQueueItem[]> {
		await this.init();
		return this.queue.map((q) => ({ ...q }));
	}

	pendingCount(): number {
		return this.queue.filter(belongsToCurrentUser).length;
	}

	isSyncing(): boolean {
		return this.syncing;
	}

	resolveIds(item: SyncQueueItem, ids: Map<string, string>): SyncQueueItem {
		return resolveIds(item, ids);
	}

	async processQueue(send: SendFunction): Promise<SyncResult[]> {
		await this.init();
		if (this.syncing || this.queue.length === 0) return [];
		this.syncing = true;
		this.notifyListeners();
		const results: SyncResult[] = [];
		try {
			for (const item of [...this.queue]) {
				if (!belongsToCurrentUser(item)) continue;
				const outgoing = withClientRequestId(resolveIds(item, this.resolvedIds));
				let finished: SyncResult;
				try {
					const answer = await send(outgoing);
					if (item.operation === 'create' && item.tempId && answer != null) {
						const serverId = serverIdOf(answer);
						if (serverId) this.resolvedIds.set(item.tempId, serverId);
					}
					finished = { success: true, item: outgoing, serverResponse: answer };
				} catch (error) {
					const message = errorMessage(error);
					const status = syncErrorStatus(error);
					const live = this.queue.find((q) => q.id === item.id) ?? item;
					live.retries += 1;
					live.lastError = message;
					if (!isPermanentClientError(error)) {
						results.push({ success: false, item: outgoing, error: message, status });
						await this.#saveDuringReplay(results, outgoing);
						break;
					}
					console.warn('[Sync] Server refused a queued change; discarding it:', outgoing.endpoint, message);
					finished = { success: false, item: outgoing, error: message, discarded: true, status };
				}
				results.push(finished);
				// Stored at once, with the server ids learnt so far: a stop before the
				// next item (a kill too) neither sends this change again nor sends a
				// temporary id the back end has already replaced.
				this.queue = this.queue.filter((q) => q.id !== item.id).map((q) => resolveIds(q, this.resolvedIds));
				if (!(await this.#saveDuringReplay(results, outgoing))) break;
			}
		} finally {
			this.syncing = false;
			this.notifyListeners();
		}
		this.notifySyncResultListeners(results);
		return results;
	}

	/** Saves the file; a failure ends the replay and is its last result. */
	async #saveDuringReplay(results: SyncResult[], item: SyncQueueItem): Promise<boolean> {
		try {
			await this.saveQueue();
			return true;
		} catch (error) {
			results.push({ success: false, item, error: `${SAVE_FAILED_MESSAGE} ${errorMessage(error)}` });
			return false;
		}
	}

	subscribe(listener: QueueListener): () => void {
		this.listeners.push(listener);
		return () => {
			const at = this.listeners.indexOf(listener);
			if (at >= 0) this.listeners.splice(at, 1);
		};
	}

	onSyncResults(listener: ResultListener): () => void {
		this.syncResultListeners.push(listener);
		return () => {
			const at = this.syncResultListeners.indexOf(listener);
			if (at >= 0) this.syncResultListeners.splice(at, 1);
		};
	}

	notifyListeners(): void {
		for (const listener of [...this.listeners]) {
			try {
				listener(this.queue.map((q) => ({ ...q })));
			} catch (error) {
				console.error('Sync queue listener error:', error);
			}
		}
	}

	notifySyncResultListeners(results: SyncResult[]): void {
		for (const listener of [...this.syncResultListeners]) {
			try {
				listener(results);
			} catch (error) {
				console.error('Sync result listener error:', error);
			}
		}
	}
}

export type { SyncQueue };

export const syncQueue = new SyncQueue();
