// Badges the device awards and keeps in `badges.json` of the application data
// folder (the file belongs to the device, not to the account). Every operation
// reads the whole file and writes it whole.
import { exists, mkdir, readTextFile, writeTextFile } from '$lib/host/fs';
import { appDataDir } from '$lib/host/path';
import { isFinishedAnalysis } from '$lib/services/display-status';
import { notificationStore } from './signed-in-links';

export type BadgeCategory = 'onboarding' | 'milestone' | 'analysis';

export interface BadgeRecord {
	id: string;
	title: string;
	description: string;
	category: BadgeCategory | string;
	achieved: boolean;
	/** ISO 8601 in UTC; absent while not achieved. */
	achievedAt?: string;
}

export interface BadgeData {
	badges: BadgeRecord[];
	lastUpdated: number;
}

export interface BadgeCheckResult {
	badge: BadgeRecord | null;
	isNewAchievement: boolean;
}

export const BADGE_FILE = 'badges.json';

export const DEFAULT_BADGES: readonly Readonly<BadgeRecord>[] = Object.freeze([
	{
		id: 'onboarding-master',
		title: 'Onboarding Master',
		description: 'Complete all onboarding tours to become a Velmora expert!',
		category: 'onboarding',
		achieved: false
	},
	{
		id: 'stable-keeper',
		title: 'Stable Keeper',
		description: 'Add 3 horses to your profile',
		category: 'milestone',
		achieved: false
	},
	{
		id: 'first-stride',
		title: 'First Stride',
		description: 'Complete your first analysis',
		category: 'analysis',
		achieved: false
	},
	{
		id: 'loyal-companion',
		title: 'Loyal Companion',
		description: 'Analyze the same horse 3 times',
		category: 'analysis',
		achieved: false
	},
	{
		id: 'stride-specialist',
		title: 'Stride Specialist',
		description: 'Analyze both walk and trot for one horse',
		category: 'analysis',
		achieved: false
	}
]);

/** Shown after the stored badges; never stored, never achieved. */
export const LOCKED_BADGES = Object.freeze([
	{ id: 'trot-master', title: 'Trot Master', description: 'Complete 10 trot analyses', icon: 'line-chart' },
	{ id: 'persistent-rider', title: 'Persistent Rider', description: 'Log in 7 days in a row', icon: 'calendar' },
	{
		id: 'gait-genius',
		title: 'Gait Genius',
		description: 'Detect 3 anomalies in gait automatically',
		icon: 'alert-circle'
	},
	{ id: 'veteran-analyst', title: 'Veteran Analyst', description: 'Complete 50 total analyses', icon: 'line-chart' },
	{
		id: 'visual-thinker',
		title: 'Visual Thinker',
		description: 'Export an analysis report as a chart',
		icon: 'document'
	},
	{
		id: 'agile-work',
		title: 'Agile Work',
		description: 'Perform an analysis from a mobile device',
		icon: 'smartphone'
	},
	{ id: 'full-stable', title: 'Full Stable', description: 'Register 10 horses', icon: 'users' },
	{
		id: 'perfect-pace',
		title: 'Perfect Pace',
		description: 'Analyze a session with no detected movement inconsistencies',
		icon: 'check-circle'
	},
	{ id: 'winner-horse', title: 'Winner Horse', description: 'Your horse is the winner for three weeks', icon: 'award' }
] as const);

const defaults = (): BadgeRecord[] => DEFAULT_BADGES.map((b) => ({ ...b }));

async function badgeFile(): Promise<string> {
	return `${await appDataDir()}/${BADGE_FILE}`;
}

export async function ensureAppDataDir(): Promise<void> {
	try {
		const folder = await appDataDir();
		if (!(await exists(folder))) {
			await mkdir(folder, { recursive: true });
			if (!(await exists(folder))) throw new Error(`Failed to create app data directory: ${folder}`);
		}
	} catch (error) {
		console.error('Error ensuring app data directory:', error);
		throw error;
	}
}

export async function saveBadgeData(data: BadgeData): Promise<void> {
	try {
		data.lastUpdated = Date.now();
		await writeTextFile(await badgeFile(), JSON.stringify(data, null, 2));
	} catch (error) {
		console.error('Error saving badge data:', error);
		throw error;
	}
}

/** The file's badges, repaired in memory (missing defaults appended); created with the defaults when absent. */
export async function readBadgeData(): Promise<BadgeData> {
	try {
		await ensureAppDataDir();
		const file = await badgeFile();
		if (!(await exists(file))) {
			const fresh: BadgeData = { badges: defaults(), lastUpdated: Date.now() };
			await saveBadgeData(fresh);
			return fresh;
		}
		const parsed = JSON.parse(await readTextFile(file)) as Partial<BadgeData> | null;
		if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
			throw new Error(`${BADGE_FILE} holds no object`);
		const data = parsed as BadgeData;
		if (!Array.isArray(data.badges)) {
			data.badges = defaults();
		} else {
			const ids = new Set(data.badges.map((b) => b?.id));
			for (const badge of defaults()) if (!ids.has(badge.id)) data.badges.push(badge);
		}
		if (typeof data.lastUpdated !== 'number') data.lastUpdated = Date.now();
		return data;
	} catch (error) {
		console.error('Error reading badge data:', error);
		return { badges: defaults(), lastUpdated: Date.now() };
	}
}

const notFound = (id: string) => console.warn(`Badge with id "${id}" not found`);

export async function achieveBadge(id: string): Promise<BadgeRecord | null> {
	try {
		const data = await readBadgeData();
		const badge = data.badges.find((b) => b.id === id);
		if (!badge) {
			notFound(id);
			return null;
		}
		if (badge.achieved) return badge;
		badge.achieved = true;
		badge.achievedAt = new Date().toISOString();
		await saveBadgeData(data);
		return badge;
	} catch {
		return null;
	}
}

export async function getBadges(): Promise<BadgeRecord[]> {
	return (await readBadgeData()).badges;
}

export async function isBadgeAchieved(id: string): Promise<boolean> {
	return (await getBadges()).some((b) => b.id === id && b.achieved === true);
}

async function check(holds: boolean, id: string): Promise<BadgeCheckResult> {
	if (!holds) return { badge: null, isNewAchievement: false };
	const current = (await getBadges()).find((b) => b.id === id);
	if (current?.achieved) return { badge: current, isNewAchievement: false };
	const badge = await achieveBadge(id);
	if (!badge) return { badge: null, isNewAchievement: false };
	notificationStore.addSuccess(badge.title, badge.description);
	return { badge, isNewAchievement: true };
}

export const checkStableKeeperBadge = (horseCount: number) => check(horseCount >= 3, 'stable-keeper');
export const checkFirstStrideBadge = () => check(true, 'first-stride');
export const checkLoyalCompanionBadge = (horseId: string, analysisCount: number) => {
	void horseId;
	return check(analysisCount >= 3, 'loyal-companion');
};
export const checkStrideSpecialistBadge = (horseId: string, gaits: readonly string[]) => {
	void horseId;
	return check(gaits.includes('walk') && gaits.includes('trot'), 'stride-specialist');
};

export async function testBadgeAchievement(id = 'onboarding-master'): Promise<BadgeRecord | null> {
	const badge = await achieveBadge(id);
	if (badge) notificationStore.addSuccess(badge.title, badge.description);
	return badge;
}

export async function resetBadge(id: string): Promise<boolean> {
	try {
		const data = await readBadgeData();
		const badge = data.badges.find((b) => b.id === id);
		if (!badge) {
			notFound(id);
			return false;
		}
		badge.achieved = false;
		delete badge.achievedAt;
		await saveBadgeData(data);
		return true;
	} catch (error) {
		console.error('Error resetting badge:', error);
		return false;
	}
}

export interface BadgeAnalysis {
	horseId?: string | null;
	status?: string | null;
	gait?: string | null;
}

/** The stored badges the rules award for these horses and analyses, in the order the page checks them. */
export function earnedBadgeIds(horseCount: number, analyses: readonly BadgeAnalysis[]): string[] {
	const earned: string[] = [];
	if (horseCount >= 3) earned.push('stable-keeper');
	const finished = analyses.filter(isFinishedAnalysis);
	if (finished.length >= 1) earned.push('first-stride');
	if (finished.length >= 3) {
		const counts = new Map<string, number>();
		for (const a of finished) counts.set(a.horseId ?? '', (counts.get(a.horseId ?? '') ?? 0) + 1);
		if ([...counts.values()].some((n) => n >= 3)) earned.push('loyal-companion');
	}
	if (finished.length >= 2) {
		const gaits = new Map<string, Set<string>>();
		for (const a of finished) {
			const set = gaits.get(a.horseId ?? '') ?? new Set<string>();
			if (a.gait) set.add(a.gait);
			gaits.set(a.horseId ?? '', set);
		}
		if ([...gaits.values()].some((s) => s.has('walk') && s.has('trot'))) earned.push('stride-specialist');
	}
	return earned;
}

const SILENT_LOG: Record<string, string> = {
	'stable-keeper': '🏆 Stable Keeper badge silently achieved on page load',
	'first-stride': '🏆 First Stride badge silently achieved on page load',
	'loyal-companion': '🏆 Loyal Companion badge silently achieved on page load',
	'stride-specialist': '🏆 Stride Specialist badge silently achieved on page load'
};

/** The page load's awards: one after another, each write done before the next read, no notification. */
export async function awardEarnedBadges(horseCount: number, analyses: readonly BadgeAnalysis[]): Promise<void> {
	for (const id of earnedBadgeIds(horseCount, analyses)) {
		if (await isBadgeAchieved(id)) continue;
		if (await achieveBadge(id)) console.debug(SILENT_LOG[id]);
	}
}

/** The page-global helpers for awarding and resetting by hand (test builds only). */
export function installBadgeWindowHelpers(
	target: Record<string, unknown> = window as unknown as Record<string, unknown>
): void {
	Object.assign(target, {
		testBadgeAchievement,
		resetBadge,
		getBadges,
		checkStableKeeperBadge,
		checkFirstStrideBadge,
		checkLoyalCompanionBadge,
		checkStrideSpecialistBadge,
		testStableKeeperBadge: (count = 3) => checkStableKeeperBadge(count),
		testFirstStrideBadge: () => checkFirstStrideBadge(),
		testLoyalCompanionBadge: (horseId = 'test-horse-id', count = 3) => checkLoyalCompanionBadge(horseId, count),
		testStrideSpecialistBadge: (horseId = 'test-horse-id', gaits: string[] = ['walk', 'trot']) =>
			checkStrideSpecialistBadge(horseId, gaits)
	});
}
