import { describe, expect, it, vi } from 'vitest';
import { TabSwitcher, areaLook, assistantHref, compareHref, hindLegLabel, type TabLoaders } from './tabs';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
	return { promise, resolve, reject };
}

function setup(loaders: Partial<TabLoaders<string>>) {
	const all = {
		general: async () => 'G',
		'head-bobbing': async () => 'H',
		'leg-angles': async () => 'L',
		'angles-per-time': async () => 'A',
		...loaders
	};
	const spies = Object.fromEntries(Object.entries(all).map(([k, f]) => [k, vi.fn(f)])) as unknown as TabLoaders<string>;
	const log: string[] = [];
	const switcher = new TabSwitcher<string>(spies, {
		activate: (tab, c) => log.push(`active ${tab} ${c}`),
		pending: (tab) => log.push(`pending ${tab}`),
		failed: (tab) => log.push(`failed ${tab}`)
	});
	return { switcher, spies, log };
}

describe('the result tabs', () => {
	it('ends on the last tab chosen when an earlier one is still loading', async () => {
		const head = deferred<string>();
		const { switcher, log } = setup({ 'head-bobbing': () => head.promise });
		const first = switcher.switchTo('head-bobbing');
		const second = switcher.switchTo('leg-angles');
		await second;
		head.resolve('H');
		await first;
		expect(log).toEqual(['pending head-bobbing', 'pending leg-angles', 'active leg-angles L', 'pending null']);
		// The overtaken tab still finished loading and is kept.
		expect(switcher.isLoaded('head-bobbing')).toBe(true);
	});

	it('shares one load between requests and loads a tab once for the page', async () => {
		const { switcher, spies } = setup({});
		await Promise.all([switcher.switchTo('general'), switcher.switchTo('general')]);
		await switcher.switchTo('general');
		expect(spies.general).toHaveBeenCalledTimes(1);
	});

	it('tries a failed load again on the next selection, the previous tab staying active', async () => {
		let calls = 0;
		const { switcher, log } = setup({
			'angles-per-time': async () => (++calls === 1 ? Promise.reject(new Error('chunk')) : 'A')
		});
		await switcher.switchTo('general');
		await switcher.switchTo('angles-per-time');
		expect(log.slice(-2)).toEqual(['failed angles-per-time', 'pending null']);
		await switcher.switchTo('angles-per-time');
		expect(log.at(-2)).toBe('active angles-per-time A');
		expect(calls).toBe(2);
	});

	it('completes no switch once the page is left', async () => {
		const slow = deferred<string>();
		const { switcher, log } = setup({ 'leg-angles': () => slow.promise });
		const run = switcher.switchTo('leg-angles');
		switcher.cancel();
		slow.resolve('L');
		await run;
		expect(log).toEqual(['pending leg-angles']);
	});

	it.each([
		['grey', 'grey', 5, 'analysisDetails.cardBadge.notJudged'],
		['severe', 'red', 2, 'analysisDetails.cardBadge.anomaliesDetected'],
		['moderate', 'orange', 3, 'analysisDetails.cardBadge.anomaliesDetected'],
		['mild', 'orange', 3, 'analysisDetails.cardBadge.anomaliesDetected'],
		['none', 'green', 1, 'analysisDetails.cardBadge.noIssues']
	])('an area that is %s is drawn %s', (severity, tone, code, badgeKey) => {
		expect(areaLook(severity)).toEqual({ tone, code, badgeKey });
	});

	it('builds the assistant and compare addresses in their fixed order', () => {
		expect(assistantHref('h 1', 'a1', 'joints')).toBe('/app/chat?horseId=h+1&analysisId=a1&topic=joints&new=1');
		expect(compareHref('h1', 'a1', 'trot')).toBe('/app/horses/h1?tab=analyses&compare=a1&gait=trot');
		expect(compareHref('h1', 'a1', undefined)).toBe('/app/horses/h1?tab=analyses&compare=a1');
	});

	it("names the pelvis alert's leg from the catalogue when it can", () => {
		expect(hindLegLabel('left', (k) => k)).toBe('left hind');
		expect(hindLegLabel('right', (k) => (k === 'analysisDetails.legs.right_hind' ? 'Right hind' : k))).toBe(
			'Right hind'
		);
	});
});
