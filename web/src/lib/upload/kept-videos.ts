// `keptVideos`: checked clips the user keeps on the device to analyse later.
// Each is a copy in the app data folder ("kept-videos") and a row of the
// offline collection "kept_videos"; rows of every account share the folder,
// and each account sees, opens and deletes only its own.
import { copyFile, exists, mkdir, readDir, remove as removeFile, stat } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { Collections, offlineDb, type OfflineRecord } from '$lib/offline/offline-db';
import { assertSameAccountGeneration, currentAccountGeneration, getCurrentUserId } from '$lib/api/session-link';
import type { CheckMessage } from '$lib/video-check';
import { unnamedFiles } from './orphan-files';

export const KEPT_VIDEOS_FOLDER = 'kept-videos';
export const NO_SESSION_MESSAGE = 'Your session must be restored before keeping a video.';

/** A check message as a kept video stores it. */
export type KeptCheckMessage = Pick<CheckMessage, 'code' | 'severity' | 'params'>;

export interface KeptVideo {
	id: string;
	ownerUserId: string;
	horseId: string;
	horseName: string;
	fps: number;
	width: number;
	height: number;
	duration: number;
	warnings: KeptCheckMessage[];
	localVideoPath: string;
	fileSize: number;
	createdAt: number;
}

export type KeptVideoMeta = Pick<
	KeptVideo,
	'horseId' | 'horseName' | 'fps' | 'width' | 'height' | 'duration' | 'warnings'
>;

type Listener = (videos: KeptVideo[]) => void;

/** "kv_" + epoch ms + "_" + up to seven base-36 characters of a random fraction. */
export function newKeptId(now = Date.now(), random: () => number = Math.random): string {
	return `kv_${now}_${random().toString(36).slice(2, 9)}`;
}

/**
 * The kept copy's extension: the source's own, lower-cased; "mp4" when it has
 * none. Only letters and digits are taken, since the copy's name is built from it.
 */
export function keptExtension(sourcePath: string): string {
	const name = sourcePath.split(/[/\\]/).pop() ?? '';
	const dot = name.lastIndexOf('.');
	const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
	return /^[a-z0-9]{1,16}$/.test(ext) ? ext : 'mp4';
}

function asKeptVideo(row: OfflineRecord | null): KeptVideo | null {
	if (!row || typeof row.id !== 'string' || typeof row.localVideoPath !== 'string') return null;
	return row as KeptVideo;
}

function newestFirst(videos: KeptVideo[]): KeptVideo[] {
	return [...videos].sort((a, b) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0));
}

class KeptVideos {
	#last: KeptVideo[] | null = null;
	#listeners = new Set<Listener>();

	async #folder(): Promise<string> {
		return join(await appDataDir(), KEPT_VIDEOS_FOLDER);
	}

	async #ownRows(owner: string): Promise<KeptVideo[]> {
		const rows = await offlineDb.getAll(Collections.KEPT_VIDEOS);
		return rows.map(asKeptVideo).filter((v): v is KeptVideo => !!v && v.ownerUserId === owner);
	}

	async list(): Promise<KeptVideo[]> {
		const owner = getCurrentUserId();
		if (!owner) {
			this.#last = [];
			return [];
		}
		const generation = currentAccountGeneration();
		try {
			const videos = newestFirst(await this.#ownRows(owner));
			assertSameAccountGeneration(generation);
			this.#last = videos;
			return videos;
		} catch (error) {
			console.warn('[kept] Could not read kept videos:', error);
			this.#last = [];
			return [];
		}
	}

	/** The current user's kept video with that id, or null (missing, or another account's). */
	async get(id: string): Promise<KeptVideo | null> {
		const owner = getCurrentUserId();
		if (!owner || !id) return null;
		const video = asKeptVideo(await offlineDb.getById(Collections.KEPT_VIDEOS, id));
		return video && video.ownerUserId === owner ? video : null;
	}

	async keep(sourcePath: string, meta: KeptVideoMeta): Promise<KeptVideo> {
		const owner = getCurrentUserId();
		if (!owner) throw new Error(NO_SESSION_MESSAGE);
		const generation = currentAccountGeneration();
		const now = Date.now();
		const id = newKeptId(now);
		const fileName = `${id}.${keptExtension(sourcePath)}`;
		const folder = await this.#folder();
		await mkdir(folder, { recursive: true });
		const target = await join(folder, fileName);
		let fileSize: number;
		try {
			await copyFile(sourcePath, target);
			fileSize = (await stat(target)).size;
		} catch (error) {
			await removeFile(target).catch(() => {});
			throw error;
		}
		const record: KeptVideo = {
			horseId: meta.horseId,
			horseName: meta.horseName ?? '',
			fps: meta.fps,
			width: meta.width,
			height: meta.height,
			duration: meta.duration,
			warnings: (meta.warnings ?? []).map(({ code, severity, params }) => ({ code, severity, params })),
			id,
			ownerUserId: owner,
			localVideoPath: target,
			fileSize,
			createdAt: now
		};
		try {
			// Another account signed in while the copy was made: not theirs to keep.
			assertSameAccountGeneration(generation);
			await offlineDb.upsert(Collections.KEPT_VIDEOS, id, record);
		} catch (error) {
			await removeFile(target).catch(() => {});
			throw error;
		}
		await this.#refresh();
		return record;
	}

	/**
	 * Deletes the current user's kept video and its file. Another account's row
	 * (or an unknown id) is left alone: answers false.
	 */
	async remove(id: string): Promise<boolean> {
		const owner = getCurrentUserId();
		if (!owner || !id) return false;
		const video = asKeptVideo(await offlineDb.getById(Collections.KEPT_VIDEOS, id));
		if (!video || video.ownerUserId !== owner) return false;
		await offlineDb.remove(Collections.KEPT_VIDEOS, id);
		try {
			if (await this.#isOwnFile(video.localVideoPath)) {
				if (await exists(video.localVideoPath)) await removeFile(video.localVideoPath);
			}
		} catch (error) {
			console.warn('[kept] Could not delete the kept video file:', error);
		}
		await this.#refresh();
		return true;
	}

	/** A stored path is only deleted when it names a file directly inside the kept folder. */
	async #isOwnFile(path: string): Promise<boolean> {
		const folder = (await this.#folder()).replace(/\/+$/, '');
		if (!path.startsWith(`${folder}/`)) return false;
		const name = path.slice(folder.length + 1);
		return name !== '' && !/[/\\\0]/.test(name) && name !== '.' && name !== '..';
	}

	/** Deletes "kv_" files of the folder that no row of any account names. */
	async pruneOrphanFiles(): Promise<void> {
		try {
			const folder = await this.#folder();
			if (!(await exists(folder))) return;
			const rows = await offlineDb.getAll(Collections.KEPT_VIDEOS);
			const named = rows.map((r) => (typeof r.localVideoPath === 'string' ? r.localVideoPath : ''));
			for (const name of unnamedFiles(await readDir(folder), named, 'kv_')) {
				await removeFile(await join(folder, name));
			}
		} catch (error) {
			console.warn('[kept] Could not prune kept video files:', error);
		}
	}

	subscribe(listener: Listener): () => void {
		this.#listeners.add(listener);
		void this.#refresh();
		return () => {
			this.#listeners.delete(listener);
		};
	}

	async #refresh(): Promise<void> {
		await this.list();
		const videos = this.#last ?? [];
		for (const listener of this.#listeners) {
			try {
				listener([...videos]);
			} catch (error) {
				console.warn('[kept] A kept-videos listener failed:', error);
			}
		}
	}
}

export type { KeptVideos };

export const keptVideos = new KeptVideos();
