// The account clean-up with the data layer's real stores, over the real host's files and database.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { realHostAvailable, startRealHost, type RealHost, reloadPageModules } from '$lib/host/real-host';

let host: RealHost;

describe.skipIf(!realHostAvailable())('account clean-up of the data layer', () => {
	beforeEach(async () => {
		host = await startRealHost();
		await reloadPageModules(host);
	});
	afterEach(async () => {
		await host.close();
	});

	it('leaves nothing of one account for the next but its owned uploads and kept videos', async () => {
		vi.spyOn(console, 'info').mockImplementation(() => {});
		await import('$lib/api/session-link');
		await signInAs('u1');
		const { offlineDb } = await import('$lib/offline/offline-db');
		const { advancedCache } = await import('$lib/cache/advanced-cache');
		const { coreDataStore } = await import('$lib/stores/core-data-store.svelte');
		await import('./file-caches');
		await import('./image-store');
		const { clearAccountStores } = await import('$lib/account/account-stores');

		await offlineDb.upsert('horses', 'h1', { horseId: 'h1' });
		await offlineDb.upsert('video_uploads', 'v1', { id: 'v1', ownerUserId: 'u1' });
		await advancedCache.set('horses', [{ horseId: 'h1' }]);
		// Offline, so the store shows its snapshot and asks nobody.
		vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
		const { connectivity } = await import('$lib/connectivity/connectivity.svelte');
		await connectivity.checkConnection();
		await connectivity.checkConnection();
		await coreDataStore.ensure(['horses']);
		expect(coreDataStore.horses).toHaveLength(1);
		for (const folder of ['analysis-results', 'horse-images']) {
			mkdirSync(join(host.dataDir, folder), { recursive: true });
			writeFileSync(join(host.dataDir, folder, folder === 'horse-images' ? 'horse-h1.jpg' : 'u1_result-a1.json'), 'x');
		}

		await clearAccountStores('logout');

		expect(await offlineDb.getAll('horses')).toEqual([]);
		expect(await offlineDb.getAll('video_uploads')).toEqual([{ id: 'v1', ownerUserId: 'u1' }]);
		expect(coreDataStore.horses).toEqual([]);
		expect(await advancedCache.get('horses')).toBeNull();
		expect(readdirSync(join(host.dataDir, 'cache'))).toEqual([]);
		expect(existsSync(join(host.dataDir, 'horse-images', 'horse-h1.jpg'))).toBe(false);
		expect(readdirSync(join(host.dataDir, 'analysis-results')).filter((f) => f !== '_cache_index.json')).toEqual([]);
	});
});
