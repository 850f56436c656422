import { afterEach, describe, expect, it, vi } from 'vitest';
import { canViewArea, effectiveHorseAccess } from '$lib/services/horses';
import { isBirthdayToday } from '$lib/horses/diary-categories';
import { CelebrationGate, celebrationLength, celebrationTheme, isHorseOfTheWeekNow, burstRanges } from './celebration';
import { horseAge, toggleCompare, compareHref } from './horse-analyses';
import { readHorseQuery, tabArea, isPlausibleHorseId, type HorseTab } from './horse-page';

const at = (iso: string) => Date.parse(iso);

describe('horse of the week', () => {
	const week = { weekStartDate: '2026-03-02', weekEndDate: '2026-03-08' };
	it.each([
		['2026-03-01T23:59:59Z', false],
		['2026-03-02T00:00:00Z', true],
		['2026-03-08T23:59:59Z', true],
		['2026-03-09T00:00:00Z', false]
	])('at %s: %s', (now, expected) => {
		expect(isHorseOfTheWeekNow(week, at(now))).toBe(expected);
	});

	it.each([[null], [{}], [{ weekStartDate: '2026-03-02' }], [{ weekStartDate: 'soon', weekEndDate: '2026-03-08' }]])(
		'%j is not horse of the week',
		(value) => {
			expect(isHorseOfTheWeekNow(value as never, at('2026-03-04T12:00:00Z'))).toBe(false);
		}
	);
});

describe('celebrations', () => {
	afterEach(() => vi.useRealTimers());

	it('prefers the confetti when the horse is horse of the week on its birthday', () => {
		expect([celebrationTheme(true, true), celebrationTheme(false, true), celebrationTheme(false, false)]).toEqual([
			'confetti',
			'birthday',
			null
		]);
		expect([celebrationLength('confetti'), celebrationLength('birthday')]).toEqual([4800, 5000]);
	});

	it('replays only once a running celebration has ended', () => {
		const gate = new CelebrationGate();
		expect(gate.tryPlay('confetti', 0)).toBe(true);
		// After the opening one ends, two clicks within 4,800 ms replay once.
		expect(gate.tryPlay('confetti', 4800)).toBe(true);
		expect(gate.tryPlay('confetti', 4800 + 1000)).toBe(false);
		expect(gate.tryPlay('confetti', 4800 + 4799)).toBe(false);
		expect(gate.tryPlay('confetti', 9600)).toBe(true);
	});

	it('mirrors the right-hand burst', () => {
		expect(burstRanges('confetti', 2000, 1000, 'left')).toEqual({ x: [0.5, 6], y: [2, 4.5] });
		expect(burstRanges('confetti', 2000, 1000, 'right').x).toEqual([-6, -0.5]);
	});

	it('celebrates a 29 February birthday on 28 February in other years', () => {
		expect(isBirthdayToday('2020-02-29', new Date(2023, 1, 28, 9))).toBe(true);
		expect(isBirthdayToday('2020-02-29', new Date(2024, 1, 28, 9))).toBe(false);
		expect(isBirthdayToday('2020-02-29', new Date(2020, 1, 29, 9))).toBe(false);
	});
});

describe('tabs and access', () => {
	const shared = {
		horseId: 'h',
		isShared: true,
		access: { info: 'view', analyses: 'edit', diary: 'view', finance: 'none', files: 'none' }
	} as const;

	it('shows only the tabs a shared horse allows', () => {
		const access = effectiveHorseAccess(shared as never);
		const tabs: HorseTab[] = ['info', 'diary', 'costs', 'analyses', 'documents'];
		expect(tabs.filter((tab) => !tabArea(tab) || canViewArea(access, tabArea(tab)!))).toEqual([
			'info',
			'diary',
			'analyses'
		]);
	});

	it.each([
		['?tab=documents', { tab: 'documents' }],
		['?tab=costs', { tab: null }],
		[
			'?category=vaccinations&action=add&date=2026-03-14',
			{ category: 'vaccinations', autoAddCategory: 'vaccinations', prefillDate: '2026-03-14' }
		],
		['?category=feed&date=tomorrow', { autoAddCategory: null, prefillDate: null }],
		[
			'?category=vaccinations&action=add&date=2026-03-14&fromFileDate=d1&reminderDate=2026-03-14&note=Next',
			{ prefillFromFile: { dateId: 'd1', date: '2026-03-14', reminderDate: '2026-03-14', note: 'Next' } }
		],
		['?fromFileDate=d1', { prefillFromFile: null }],
		['?compare=a1&gait=walk', { compare: 'a1', gait: 'walk' }]
	])('reads %s', (search, expected) => {
		expect(readHorseQuery(new URLSearchParams(search))).toMatchObject(expected);
	});

	it.each([
		['3f2c7a8e-1b2c-4d5e-8f90-123456789abc', true],
		['temp_1734600000000_ab12cd3', true],
		['..', false],
		['x?y', false],
		['a b', false],
		['', false]
	])('horse id %j may reach a request: %s', (id, ok) => {
		expect(isPlausibleHorseId(id)).toBe(ok);
	});
});

describe('information and analyses', () => {
	it('counts whole years of 365.25 days', () => {
		const now = new Date(2026, 5, 15, 12).getTime();
		expect(horseAge('2020-06-16', null, now)).toBe(5);
		expect(horseAge('2020-06-14', null, now)).toBe(6);
		expect(horseAge(undefined, 7, now)).toBe(7);
		expect(horseAge(undefined, undefined, now)).toBeNull();
	});

	it('locks the gait of the first analysis chosen for comparison and frees it with the last', () => {
		let state = toggleCompare({ selected: [], lockedGait: null }, { analysisId: 'w1', gait: 'walk' });
		state = toggleCompare(state, { analysisId: 'w2', gait: 'walk' });
		expect(state).toEqual({ selected: ['w1', 'w2'], lockedGait: 'walk' });
		state = toggleCompare(toggleCompare(state, { analysisId: 'w1' }), { analysisId: 'w2' });
		expect(state).toEqual({ selected: [], lockedGait: null });
		expect(compareHref('h 1', ['b', 'a'])).toBe('/app/horses/h%201/compare?ids=b,a');
	});
});
