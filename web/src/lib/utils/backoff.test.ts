import { describe, expect, it } from 'vitest';
import { backoffDelay } from './backoff';

describe('backoffDelay', () => {
	it.each([
		[0, 1000, undefined, 1000],
		[1, 1000, undefined, 2000],
		[4, 1000, undefined, 16000],
		[0, 1000, 3000, 1000],
		[1, 1000, 3000, 2000],
		[2, 1000, 3000, 3000],
		[40, 30000, 3600000, 3600000],
		[-1, 1000, undefined, 1000],
		[1.7, 1000, undefined, 2000],
		[Number.NaN, 500, undefined, 500]
	])('retry after %s earlier ones (base %s, cap %s) waits %s ms', (attempt, base, cap, wait) => {
		expect(backoffDelay(attempt, base, cap)).toBe(wait);
	});
});
