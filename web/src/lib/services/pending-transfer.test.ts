import { afterEach, describe, expect, it } from 'vitest';
import {
	claimPendingTransfer,
	hasPendingTransfer,
	holdPendingTransfer,
	PENDING_TRANSFER_KEY,
	pendingTransfer
} from './pending-transfer';

describe('a transfer link waiting for the sign-in', () => {
	afterEach(() => sessionStorage.clear());

	it('is kept in this tab only and used once', () => {
		expect(hasPendingTransfer()).toBe(false);
		holdPendingTransfer('tok-1');
		expect(sessionStorage.getItem(PENDING_TRANSFER_KEY)).toBe('tok-1');
		expect(localStorage.getItem(PENDING_TRANSFER_KEY)).toBeNull();
		expect(pendingTransfer()).toBe('tok-1');
		expect(claimPendingTransfer()).toBe('tok-1');
		expect(hasPendingTransfer()).toBe(false);
		expect(claimPendingTransfer()).toBeNull();
	});
});
