import { describe, expect, it } from 'vitest';
import { isHorseList, ReplyShapeError, requireShape } from './guards';

const ada = { horseId: 'h1', name: 'Ada', gender: 'mare', breed: null };

describe('isHorseList', () => {
	it.each([
		['an empty list', [], true],
		['full horses', [ada, { horseId: 'h2', name: 'Bo', isShared: true, access: { info: 'view' } }], true],
		['null-filled items', [ada, null, null], false],
		['items with null fields', [{ horseId: null, name: null }], false],
		['items stripped of their ids', [{ name: 'Ada' }, { name: 'Bo' }], false],
		['items stripped of their names', [{ horseId: 'h1' }], false],
		['a number where text belongs', [{ ...ada, breed: 7 }], false],
		['the same id twice', [ada, ada], false],
		['an object', { items: [ada] }, false],
		['a text', 'OK', false],
		['nothing', null, false]
	])('%s → %s', (_name, value, ok) => {
		expect(isHorseList(value)).toBe(ok);
	});

	it('makes a reply without the shape a failed request', () => {
		expect(() => requireShape([null], isHorseList, 'GET /horses')).toThrow(ReplyShapeError);
		expect(requireShape([ada], isHorseList, 'GET /horses')).toEqual([ada]);
	});
});
