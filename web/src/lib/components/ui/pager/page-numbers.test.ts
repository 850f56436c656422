import { describe, expect, it } from 'vitest';
import { pageNumbers } from './page-numbers';

describe('pageNumbers', () => {
	it.each([
		[0, 10, 1, [1, 2, '…', 10]],
		[4, 10, 1, [1, '…', 4, 5, 6, '…', 10]],
		[4, 10, 0, [1, '…', 5, '…', 10]],
		[0, 1, 1, [1]],
		[2, 4, 1, [1, 2, 3, 4]]
	])('page %i of %i with %i siblings shows %j', (index, count, siblings, shown) => {
		expect(pageNumbers(index, count, siblings)).toEqual(shown);
	});
});
