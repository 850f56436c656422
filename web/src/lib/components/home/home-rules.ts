// What the home page's cards show, as plain functions of the horses and analyses.
import type { AnalysisRecord } from '$lib/services/analyses';
import type { Horse } from '$lib/services/horses';
import { isFinishedAnalysis } from '$lib/services/display-status';
import { parseServerDate } from '$lib/utils/server-date';
import { formatDate, SYSTEM_LOCALE } from '$lib/utils/locale-format';

export type HomeHorse = Horse & { age?: number | null };

/** The fields of the community horse of the week that the home page shows. */
export interface HorseOfTheWeek {
	horseName?: string;
	horseImagePath?: string | null;
	breed?: string | null;
	age?: number | null;
	color?: string | null;
	gender?: string | null;
}
export type HomeAnalysis = AnalysisRecord & { findingLevel?: string; anomalies?: unknown[] };

const time = (value: unknown) => parseServerDate(value)?.getTime() ?? Number.NEGATIVE_INFINITY;

/** The finished analysis with the latest `createdAt`, or null. */
export function newestFinishedAnalysis<A extends HomeAnalysis>(analyses: readonly A[]): A | null {
	let newest: A | null = null;
	for (const a of analyses) {
		if (!isFinishedAnalysis(a)) continue;
		if (!newest || time(a.createdAt) > time(newest.createdAt)) newest = a;
	}
	return newest;
}

/** The user's own horse with most finished analyses (first listed on a tie), else the oldest own horse. */
export function horseInEvidence<H extends HomeHorse>(
	horses: readonly H[],
	analyses: readonly HomeAnalysis[]
): H | null {
	const own = horses.filter((h) => !h.isShared);
	const finished = analyses.filter(isFinishedAnalysis);
	if (finished.length > 0 && own.length > 0) {
		let best = own[0]!;
		let bestCount = -1;
		for (const horse of own) {
			const count = finished.filter((a) => a.horseId === horse.horseId).length;
			if (count > bestCount) {
				best = horse;
				bestCount = count;
			}
		}
		return best;
	}
	if (own.length === 0) return null;
	return own.reduce((oldest, h) => (time(h.createdAt) < time(oldest.createdAt) ? h : oldest));
}

/** "Warmblood" from "wARMBLOOD"; empty without a breed. */
export function formatBreed(breed: unknown): string {
	if (typeof breed !== 'string' || breed === '') return '';
	return breed.charAt(0).toUpperCase() + breed.slice(1).toLowerCase();
}

/** The horse's age in years: its `age`, else the whole years since `dateOfBirth`, else null. */
export function horseAge(horse: HomeHorse, now = new Date()): number | null {
	if (typeof horse.age === 'number' && Number.isFinite(horse.age)) return horse.age;
	const born = parseServerDate(horse.dateOfBirth);
	if (!born) return null;
	let years = now.getUTCFullYear() - born.getUTCFullYear();
	const beforeBirthday =
		now.getUTCMonth() < born.getUTCMonth() ||
		(now.getUTCMonth() === born.getUTCMonth() && now.getUTCDate() < born.getUTCDate());
	if (beforeBirthday) years -= 1;
	return years >= 0 ? years : null;
}

/** The summary line parts of the last analysis: horse name and date (null when unreadable). */
export function lastAnalysisSummary(
	analysis: HomeAnalysis,
	horses: readonly HomeHorse[],
	unknownHorse: string
): { horseName: string; date: string | null } {
	const horseName = analysis.horseName || horses.find((h) => h.horseId === analysis.horseId)?.name || unknownHorse;
	// The system's locale, not the page language: the home page's summary line is meant that way.
	const date = formatDate(analysis.createdAt, 'mediumDateTime', SYSTEM_LOCALE) || null;
	return { horseName, date };
}

/** The anomaly count the finding-level marker shows, or null when the analysis has none to show. */
export function anomalyCount(analysis: HomeAnalysis): number | null {
	if (analysis.anomalies === undefined && analysis.anomaliesDetected === undefined) return null;
	if (Array.isArray(analysis.anomalies)) return analysis.anomalies.length;
	return typeof analysis.anomaliesDetected === 'number' ? analysis.anomaliesDetected : 0;
}
