import { describe, expect, it, vi } from 'vitest';
import {
	clampPage,
	isPlainList,
	matchingHorses,
	otherUsersHorses,
	pageCount,
	pageOf,
	remoteSearcher,
	type RemoteHorse,
	type RemoteState
} from './horse-select';

const herd = (n: number) =>
	Array.from({ length: n }, (_, i) => ({ horseId: `h${i}`, name: i % 2 ? `Spirit ${i}` : `Bella ${i}` }));

describe('HorseSelect rules', () => {
	it.each([
		[12, false, true],
		[13, false, false],
		[3, true, false]
	])('%i horses, remote search %s: plain drop-down %s', (n, remote, plain) => {
		expect(isPlainList(n, remote)).toBe(plain);
	});

	it('matches the trimmed, lower-cased search and pages the matches by fifty', () => {
		const horses = herd(120);
		expect(pageCount(horses.length)).toBe(3);
		expect(pageOf(horses, 2).map((h) => h.horseId)).toEqual(horses.slice(100).map((h) => h.horseId));
		const spirits = matchingHorses(horses, '  SPIRIT ');
		expect(spirits).toHaveLength(60);
		// A page past the shrunken matches comes back to the last one.
		expect(clampPage(2, spirits.length)).toBe(1);
		expect(clampPage(2, 0)).toBe(0);
	});

	it('lists remote horses only when the caller does not have them', () => {
		expect(otherUsersHorses([{ horseId: 'h1' }, { horseId: 'x9', ownerLabel: 'Carl' }], herd(3))).toEqual([
			{ horseId: 'x9', ownerLabel: 'Carl' }
		]);
	});
});

describe('remote search', () => {
	it('hints under two characters, then sends one request 300 ms after the last key and keeps only the newest answer', async () => {
		vi.useFakeTimers();
		try {
			const answers: Record<string, (list: RemoteHorse[]) => void> = {};
			const search = vi.fn((q: string) => new Promise<RemoteHorse[]>((resolve) => (answers[q] = resolve)));
			const states: RemoteState[] = [];
			const remote = remoteSearcher(search, (s) => states.push(s));
			remote.typed('a');
			expect(states).toEqual([{ kind: 'hint' }]);
			remote.typed('ab');
			await vi.advanceTimersByTimeAsync(299);
			remote.typed('abc');
			await vi.advanceTimersByTimeAsync(300);
			expect(search.mock.calls).toEqual([['abc']]);
			remote.typed('abcd');
			await vi.advanceTimersByTimeAsync(300);
			answers.abcd([{ horseId: 'new' }]);
			answers.abc([{ horseId: 'old' }]);
			await vi.runAllTimersAsync();
			expect(states.at(-1)).toEqual({ kind: 'done', horses: [{ horseId: 'new' }] });
			expect(states.filter((s) => s.kind === 'done')).toHaveLength(1);
		} finally {
			vi.useRealTimers();
		}
	});
});
