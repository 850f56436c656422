import { afterEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNT_RESET_STEPS, accountStore, clearAccountStores, registerAccountStore } from './account-stores';

describe('account stores', () => {
	const removers: (() => void)[] = [];
	afterEach(() => removers.splice(0).forEach((remove) => remove()));

	it('names every store once and in the order the reset clears them', () => {
		expect(ACCOUNT_RESET_STEPS.map((s) => s.step)).toEqual([
			'analysis state', 'notifications', 'video upload queue', 'offline snapshots',
			'in-memory core data', 'advanced cache', 'image cache', 'user image state', 'downloaded files',
			'currency choice'
		]);
		expect(new Set(ACCOUNT_RESET_STEPS.map((s) => s.store)).size).toBe(ACCOUNT_RESET_STEPS.length);
	});

	it('refuses a second store under one name, so nothing is reset twice', async () => {
		const first = { reset: vi.fn() };
		removers.push(registerAccountStore('coreDataStore', first));
		expect(() => registerAccountStore('coreDataStore', { reset: vi.fn() })).toThrow(
			'the account store coreDataStore is already registered'
		);
		await clearAccountStores('logout');
		expect(first.reset).toHaveBeenCalledTimes(1);
		removers.pop()!();
		expect(accountStore('coreDataStore')).toBeUndefined();
		await clearAccountStores('logout');
		expect(first.reset).toHaveBeenCalledTimes(1);
	});

	it('clears the whole cache without a tag', async () => {
		const cache = { withCache: vi.fn(), delete: vi.fn(), clear: vi.fn(async () => {}) };
		removers.push(registerAccountStore('advancedCache', cache));
		await clearAccountStores('email login');
		expect(cache.clear).toHaveBeenCalledWith();
	});
});
