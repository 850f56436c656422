// Images attached to assistant chat messages, as files by message, with a time
// to live and a size and count limit.
import { convertFileSrc } from '$lib/host';
import { exists, mkdir, readDir, readTextFile, remove, writeFile, writeTextFile } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';
import { CACHE_TRIM_RATIO, cacheBudgets } from '$lib/cache/cache-budgets';
import { safeFileId } from './image-store';

export const CHAT_IMAGE_FOLDER = 'ai-chat-images';
export const CHAT_IMAGE_TTL_MS = 30 * 24 * 60 * 60 * 1000;
export const MAX_CHAT_IMAGES = 120;
const INDEX = '_index.json';

export interface ChatImageEntry {
	localPath: string;
	size: number;
	createdAt: number;
	lastAccessedAt: number;
	expiresAt: number;
}

let index: Record<string, ChatImageEntry[]> = {};
let dir = '';
let ready: Promise<void> | null = null;

async function saveIndex(): Promise<void> {
	try {
		await writeTextFile(await join(dir, INDEX), JSON.stringify(index));
	} catch (error) {
		console.warn('Could not write the AI chat image index:', error);
	}
}

function init(): Promise<void> {
	if (!ready) {
		ready = (async () => {
			dir = await join(await appDataDir(), CHAT_IMAGE_FOLDER);
			await mkdir(dir, { recursive: true });
			try {
				const parsed: unknown = JSON.parse(await readTextFile(await join(dir, INDEX)));
				index = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as typeof index) : {};
			} catch {
				index = {};
			}
			await prune();
			await saveIndex();
		})().catch((error) => {
			ready = null;
			throw error;
		});
	}
	return ready;
}

async function prune(): Promise<void> {
	const now = Date.now();
	for (const [message, entries] of Object.entries(index)) {
		const kept: ChatImageEntry[] = [];
		for (const entry of entries) {
			const live = entry.expiresAt > now && (await exists(entry.localPath).catch(() => false));
			if (live) kept.push(entry);
			else await remove(entry.localPath).catch(() => console.warn('Could not remove an expired AI chat image'));
		}
		if (kept.length) index[message] = kept;
		else delete index[message];
	}
	const all = Object.entries(index).flatMap(([message, entries]) => entries.map((entry) => ({ message, entry })));
	let size = all.reduce((sum, e) => sum + e.entry.size, 0);
	let count = all.length;
	const budget = cacheBudgets.disk.chatImages;
	if (size <= budget && count <= MAX_CHAT_IMAGES) return;
	for (const { message, entry } of all.sort((a, b) => a.entry.lastAccessedAt - b.entry.lastAccessedAt)) {
		if (size <= budget * CACHE_TRIM_RATIO && count <= MAX_CHAT_IMAGES) break;
		await remove(entry.localPath).catch(() => console.warn('Could not remove an expired AI chat image'));
		index[message] = (index[message] ?? []).filter((e) => e !== entry);
		if (index[message]!.length === 0) delete index[message];
		size -= entry.size;
		count -= 1;
	}
}

function decodeDataUrl(dataUrl: string): Uint8Array | null {
	const comma = dataUrl.indexOf(',');
	if (comma < 0 || !dataUrl.slice(0, comma).includes(';base64')) return null;
	try {
		const binary = atob(dataUrl.slice(comma + 1));
		const bytes = new Uint8Array(binary.length);
		for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
		return bytes;
	} catch {
		return null;
	}
}

export async function storeChatImages(messageId: string, dataUrls: string[]): Promise<string[]> {
	await init();
	const safe = safeFileId(messageId);
	if (!safe) return [];
	for (const old of index[messageId] ?? []) await remove(old.localPath).catch(() => {});
	const entries: ChatImageEntry[] = [];
	const now = Date.now();
	for (const [n, dataUrl] of dataUrls.entries()) {
		const bytes = decodeDataUrl(dataUrl);
		if (!bytes) continue;
		const localPath = await join(dir, `${safe}_${n}.jpg`);
		await writeFile(localPath, bytes);
		entries.push({
			localPath,
			size: bytes.byteLength,
			createdAt: now,
			lastAccessedAt: now,
			expiresAt: now + CHAT_IMAGE_TTL_MS
		});
	}
	if (entries.length) index[messageId] = entries;
	else delete index[messageId];
	await prune();
	await saveIndex();
	return (index[messageId] ?? []).map((e) => convertFileSrc(e.localPath));
}

export async function getChatImages(messageId: string): Promise<string[]> {
	await init();
	const entries = index[messageId];
	if (!entries?.length) return [];
	const now = Date.now();
	for (const entry of entries) entry.lastAccessedAt = now;
	await saveIndex();
	return entries.map((e) => convertFileSrc(e.localPath));
}

export async function cleanupChatImageCache(): Promise<void> {
	await init();
	await prune();
	await saveIndex();
}

export async function clearChatImageCache(): Promise<void> {
	await init();
	for (const entry of await readDir(dir)) {
		if (entry.isFile && entry.name !== INDEX) await remove(await join(dir, entry.name)).catch(() => {});
	}
	index = {};
	await saveIndex();
}

export async function getChatImageCacheStats(): Promise<{ totalSize: number; totalFiles: number }> {
	await init();
	const entries = Object.values(index).flat();
	return { totalSize: entries.reduce((sum, e) => sum + e.size, 0), totalFiles: entries.length };
}

export const chatImageCache = {
	storeChatImages,
	getChatImages,
	cleanupChatImageCache,
	clearChatImageCache,
	getChatImageCacheStats
};
