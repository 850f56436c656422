// The badge file over the real host's file plugin, and the award rules as a table.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realHostAvailable, startRealHost, type RealHost } from '$lib/host/real-host';
import { earnedBadgeIds, type BadgeAnalysis } from './badges';

type Module = typeof import('./badges');

const DEFAULT_IDS = ['onboarding-master', 'stable-keeper', 'first-stride', 'loyal-companion', 'stride-specialist'];

const a = (horseId: string, status: string, gait = 'trot'): BadgeAnalysis => ({ horseId, status, gait });

describe('award rules', () => {
	it.each<[string, number, BadgeAnalysis[], string[]]>([
		['nothing yet', 0, [], []],
		['three horses and one completed analysis', 3, [a('h1', 'completed')], ['stable-keeper', 'first-stride']],
		['two horses', 2, [], []],
		['only unfinished analyses', 1, [a('h1', 'failed'), a('h1', 'processing')], []],
		[
			'walk and trot of one horse, both warning',
			1,
			[a('h1', 'warning', 'walk'), a('h1', 'warning', 'trot')],
			['first-stride', 'stride-specialist']
		],
		[
			'walk and trot of one horse, one failed',
			1,
			[a('h1', 'warning', 'walk'), a('h1', 'failed', 'trot')],
			['first-stride']
		],
		['walk and trot on two horses', 2, [a('h1', 'completed', 'walk'), a('h2', 'completed', 'trot')], ['first-stride']],
		[
			'three finished over three horses',
			3,
			[a('h1', 'completed'), a('h2', 'completed'), a('h3', 'warning')],
			['stable-keeper', 'first-stride']
		],
		[
			'three finished of one horse',
			1,
			[a('h1', 'completed'), a('h1', 'warning'), a('h1', 'completed')],
			['first-stride', 'loyal-companion']
		]
	])('%s', (_name, horses, analyses, earned) => {
		expect(earnedBadgeIds(horses, analyses)).toEqual(earned);
	});
});

describe.skipIf(!realHostAvailable())('badge file', () => {
	let host: RealHost;
	let mod: Module;
	let notified: [string, string][];
	const file = () => join(host.dataDir, 'badges.json');
	const stored = () => JSON.parse(readFileSync(file(), 'utf8'));

	beforeEach(async () => {
		host = await startRealHost();
		vi.resetModules();
		(await import('$lib/host/runtime')).installRuntime(host.double.runtime);
		const links = await import('./signed-in-links');
		notified = [];
		vi.spyOn(links.notificationStore, 'addSuccess').mockImplementation((title, message) => {
			notified.push([title, message]);
		});
		mod = await import('./badges');
	});
	afterEach(async () => {
		await host.close();
	});

	it('is created with the five defaults, none achieved, on the first reading', async () => {
		expect(existsSync(file())).toBe(false);
		const badges = await mod.getBadges();
		expect(badges.map((b) => b.id)).toEqual(DEFAULT_IDS);
		const saved = stored();
		expect(saved.badges.map((b: { id: string; achieved: boolean }) => [b.id, b.achieved])).toEqual(
			DEFAULT_IDS.map((id) => [id, false])
		);
		expect(typeof saved.lastUpdated).toBe('number');
		expect(readFileSync(file(), 'utf8')).toContain('\n  "badges"');
	});

	it('appends a missing default at the end without writing until the next save', async () => {
		mkdirSync(host.dataDir, { recursive: true });
		const own = { id: 'custom', title: 'Custom', description: 'Mine', category: 'milestone', achieved: true };
		const kept = DEFAULT_IDS.filter((id) => id !== 'stride-specialist').map((id) => ({
			id,
			title: id,
			description: '',
			category: 'analysis',
			achieved: false
		}));
		writeFileSync(file(), JSON.stringify({ badges: [own, ...kept], lastUpdated: 'never' }));
		const badges = await mod.getBadges();
		expect(badges.map((b) => b.id)).toEqual([
			'custom',
			...DEFAULT_IDS.filter((id) => id !== 'stride-specialist'),
			'stride-specialist'
		]);
		expect(badges.at(-1)!.achieved).toBe(false);
		expect(stored().badges).toHaveLength(5);
		await mod.achieveBadge('first-stride');
		expect(
			stored()
				.badges.map((b: { id: string }) => b.id)
				.at(-1)
		).toBe('stride-specialist');
		expect(typeof stored().lastUpdated).toBe('number');
	});

	it('shows the defaults for an unparsable file, and an achievement then overwrites it', async () => {
		mkdirSync(host.dataDir, { recursive: true });
		writeFileSync(file(), '{ not json');
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		expect((await mod.getBadges()).map((b) => b.achieved)).toEqual([false, false, false, false, false]);
		expect(readFileSync(file(), 'utf8')).toBe('{ not json');
		expect(error).toHaveBeenCalledWith('Error reading badge data:', expect.any(SyntaxError));
		expect(await mod.achieveBadge('stable-keeper')).toMatchObject({ id: 'stable-keeper', achieved: true });
		expect(stored().badges.find((b: { id: string }) => b.id === 'stable-keeper').achieved).toBe(true);
	});

	it('awards on page load without a notification, and the checks notify only a new achievement', async () => {
		await mod.awardEarnedBadges(3, [a('h1', 'completed')]);
		expect(notified).toEqual([]);
		const achieved = (await mod.getBadges()).filter((b) => b.achieved).map((b) => b.id);
		expect(achieved).toEqual(['stable-keeper', 'first-stride']);
		expect(stored().badges.find((b: { id: string }) => b.id === 'first-stride').achievedAt).toMatch(/Z$/);

		expect(await mod.checkStableKeeperBadge(5)).toMatchObject({
			isNewAchievement: false,
			badge: { id: 'stable-keeper' }
		});
		expect(await mod.checkLoyalCompanionBadge('h1', 2)).toEqual({ badge: null, isNewAchievement: false });
		expect(await mod.checkStrideSpecialistBadge('h1', ['walk', 'trot'])).toMatchObject({ isNewAchievement: true });
		expect(notified).toEqual([['Stride Specialist', 'Analyze both walk and trot for one horse']]);
	});

	it('testBadgeAchievement notifies again for an achieved badge and writes nothing; resetBadge undoes it', async () => {
		await mod.testBadgeAchievement();
		const before = readFileSync(file(), 'utf8');
		expect((await mod.testBadgeAchievement('onboarding-master'))?.achieved).toBe(true);
		expect(readFileSync(file(), 'utf8')).toBe(before);
		expect(notified).toHaveLength(2);

		expect(await mod.resetBadge('onboarding-master')).toBe(true);
		const reset = stored().badges.find((b: { id: string }) => b.id === 'onboarding-master');
		expect(reset.achieved).toBe(false);
		expect('achievedAt' in reset).toBe(false);
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(await mod.resetBadge('nope')).toBe(false);
		expect(await mod.achieveBadge('nope')).toBeNull();
		expect(warn).toHaveBeenCalledWith('Badge with id "nope" not found');
	});
});
