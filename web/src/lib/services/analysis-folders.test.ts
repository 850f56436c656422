// The local folder of a deleted analysis, removed through the real host's file
// plugin: only plain ids, only inside the app data folder, only when it is there.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { realHostAvailable, reloadPageModules, startRealHost, type RealHost } from '$lib/host/real-host';

describe.skipIf(!realHostAvailable())('removeLocalAnalysisFolder', () => {
	let host: RealHost;
	let remove: typeof import('./analysis-folders').removeLocalAnalysisFolder;

	beforeAll(async () => {
		host = await startRealHost();
		await reloadPageModules(host);
		remove = (await import('./analysis-folders')).removeLocalAnalysisFolder;
	});
	afterAll(() => host?.close());

	const folder = (...parts: string[]) => {
		const path = join(host.dataDir, ...parts);
		mkdirSync(path, { recursive: true });
		writeFileSync(join(path, 'frame.jpg'), 'x');
		return path;
	};

	it.each([
		['..', 'a1'],
		['h1', '..'],
		['', 'a1'],
		['h1', ''],
		['h1', 'a/b'],
		['h1/a1', 'x'],
		['h1', 'a1\u0000'],
		['.', 'a1'],
		[undefined, 'a1'],
		['offline-data', 'videos']
	])('the ids %j and %j delete nothing', async (horseId, analysisId) => {
		const kept = [
			folder('h1', 'a1'),
			folder('h1', 'a', 'b'),
			folder('h1', 'a1', 'x'),
			folder('a1'),
			folder('offline-data', 'videos')
		];
		expect(await remove(horseId, analysisId)).toBe(false);
		for (const path of kept) expect(existsSync(join(path, 'frame.jpg'))).toBe(true);
		expect(existsSync(host.dataDir)).toBe(true);
	});

	it('removes the folder of the analysis with its content, and nothing beside it', async () => {
		const mine = folder('h1', 'a1', 'frames');
		const other = folder('h1', 'a2');
		expect(await remove('h1', 'a1')).toBe(true);
		expect(existsSync(join(host.dataDir, 'h1', 'a1'))).toBe(false);
		expect(existsSync(mine)).toBe(false);
		expect(existsSync(join(other, 'frame.jpg'))).toBe(true);
	});

	it('answers false when there is no such folder', async () => {
		expect(await remove('h9', 'a9')).toBe(false);
	});
});

describe('the app folders an analysis id pair may not name', () => {
	it('holds every folder the page keeps its own files in', async () => {
		const { APP_FOLDERS } = await import('./analysis-folders');
		const { DOCUMENT_FOLDER } = await import('./document-copies');
		const { CHAT_IMAGE_FOLDER } = await import('./chat-images');
		const { PROCESSED_CLIPS_FOLDER } = await import('$lib/upload/processed-clips');
		const { KEPT_VIDEOS_FOLDER } = await import('$lib/upload/kept-videos');
		const { LEGACY_FOLDER } = await import('$lib/offline/offline-db');
		for (const name of [
			DOCUMENT_FOLDER,
			CHAT_IMAGE_FOLDER,
			PROCESSED_CLIPS_FOLDER,
			KEPT_VIDEOS_FOLDER,
			LEGACY_FOLDER
		]) {
			expect(APP_FOLDERS.has(name), name).toBe(true);
		}
	});
});
