import { afterEach, describe, expect, it, vi } from 'vitest';
import { provideVideoQueue, videoQueue } from '$lib/services/upload-queue-contract';
import { ACCOUNT_RESET_STEPS, accountStore, clearAccountStores, registerAccountStore } from './account-stores';

const ran = vi.hoisted(() => [] as string[]);
vi.mock('$lib/services/account-cleanup', () => ({
	clearDataLayerForAccountChange: async (reason: string) => {
		ran.push(`data layer ${reason}`);
		throw new Error('disk gone');
	}
}));

describe('account stores', () => {
	const removers: (() => void)[] = [];
	afterEach(() => {
		removers.splice(0).forEach((remove) => remove());
		provideVideoQueue(null);
		ran.length = 0;
	});

	it('clears the page-wide stores in order, then the data layer, whatever fails', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		expect(ACCOUNT_RESET_STEPS.map((s) => s.step)).toEqual(['analysis state', 'notifications', 'video upload queue']);
		removers.push(registerAccountStore('analysisStore', { clearAllStates: () => void ran.push('analysis') }));
		provideVideoQueue({ ...videoQueue(), suspend: () => void ran.push('queue') });
		await clearAccountStores('logout');
		// No notification store on the page: that step is skipped.
		expect(ran).toEqual(['analysis', 'queue', 'data layer logout']);
		expect(console.error).toHaveBeenCalledWith('Failed to clear the data layer during logout:', expect.any(Error));
	});

	it('refuses a second store under one name, so nothing is reset twice', async () => {
		const first = { clearAllStates: vi.fn() };
		removers.push(registerAccountStore('analysisStore', first));
		expect(() => registerAccountStore('analysisStore', { clearAllStates: vi.fn() })).toThrow(
			'the account store analysisStore is already registered'
		);
		await clearAccountStores('email login').catch(() => {});
		expect(first.clearAllStates).toHaveBeenCalledTimes(1);
		removers.pop()!();
		expect(accountStore('analysisStore')).toBeUndefined();
	});
});
