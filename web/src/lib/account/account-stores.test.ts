import { describe, expect, it, vi } from 'vitest';
import { clearAccountStores, provideAccountStores, type AccountStoreName, type AccountStores } from './account-stores';

describe('account stores', () => {
	/** Fakes of every store that log each call the reset makes, as "store.method(args)". */
	function recordingStores(fail?: AccountStoreName) {
		const calls: string[] = [];
		const record =
			(store: AccountStoreName, method: string) =>
			async (...args: unknown[]) => {
				calls.push(`${store}.${method}(${args.join(',')})`);
				if (store === fail) throw new Error(`${store} broke`);
			};
		const stores: AccountStores = {
			analysisStore: { clearAllStates: record('analysisStore', 'clearAllStates') },
			notificationStore: { resetForAccountChange: record('notificationStore', 'resetForAccountChange') },
			videoQueue: {
				suspend: record('videoQueue', 'suspend'),
				activateForUser: record('videoQueue', 'activateForUser')
			},
			offlineDb: { clearAllExcept: record('offlineDb', 'clearAllExcept') },
			coreDataStore: { reset: record('coreDataStore', 'reset') },
			advancedCache: {
				withCache: record('advancedCache', 'withCache') as AccountStores['advancedCache']['withCache'],
				delete: record('advancedCache', 'delete'),
				clear: record('advancedCache', 'clear')
			},
			imageCaches: { clearAllImageCaches: record('imageCaches', 'clearAllImageCaches') },
			userImageStore: { reset: record('userImageStore', 'reset') },
			accountFiles: { clearAccountFiles: record('accountFiles', 'clearAccountFiles') },
			currencyStore: { reset: record('currencyStore', 'reset') }
		};
		provideAccountStores(stores);
		return { calls, stores };
	}

	// What an account change clears, in this order, and the step name its failure is logged under.
	const RESET: [call: string, step: string][] = [
		['analysisStore.clearAllStates()', 'analysis state'],
		['notificationStore.resetForAccountChange()', 'notifications'],
		['videoQueue.suspend()', 'video upload queue'],
		// Queued uploads and kept videos survive every account change.
		['offlineDb.clearAllExcept(video_uploads,kept_videos)', 'offline snapshots'],
		['coreDataStore.reset()', 'in-memory core data'],
		['advancedCache.clear()', 'advanced cache'],
		['imageCaches.clearAllImageCaches()', 'image cache'],
		['userImageStore.reset()', 'user image state'],
		['accountFiles.clearAccountFiles()', 'downloaded files'],
		['currencyStore.reset()', 'currency choice']
	];

	it('clears every store once, in order, and never activates the queue', async () => {
		const { calls } = recordingStores();
		await clearAccountStores('logout');
		expect(calls).toEqual(RESET.map(([call]) => call));
	});

	it.each(RESET)('logs a failing %s as "%s" and runs the steps after it', async (call, step) => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const { calls } = recordingStores(call.slice(0, call.indexOf('.')) as AccountStoreName);
		await clearAccountStores('email login');
		expect(calls).toEqual(RESET.map(([c]) => c));
		expect(error).toHaveBeenCalledOnce();
		expect(error.mock.calls[0]![0]).toBe(`Failed to clear ${step} during email login:`);
	});

	it('clears the whole cache without a tag', async () => {
		const { stores } = recordingStores();
		const clear = vi.spyOn(stores.advancedCache, 'clear');
		await clearAccountStores('email login');
		expect(clear).toHaveBeenCalledWith();
	});
});
