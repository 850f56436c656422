// The horse page's celebrations: confetti while the horse is horse of the
// week, a birthday shower on its birthday, and the rules of when they play.
import { utcDate, writtenDay } from '$lib/utils/locale-format';

export type CelebrationTheme = 'confetti' | 'birthday';

export interface CelebrationSettings {
	pieces: number;
	durationMs: number;
	reachX: [number, number];
	reachY: [number, number];
	colours: string[] | 'any';
	horseshoes: { colour: string; nails: string }[];
	size: number;
	maxDelayMs: number;
}

export const CELEBRATION_THEMES: Record<CelebrationTheme, CelebrationSettings> = {
	confetti: {
		pieces: 90,
		durationMs: 4000,
		reachX: [0.05, 0.6],
		reachY: [0.4, 0.9],
		colours: 'any',
		horseshoes: [],
		size: 10,
		maxDelayMs: 300
	},
	birthday: {
		pieces: 70,
		durationMs: 4200,
		reachX: [0.05, 0.6],
		reachY: [0.4, 0.9],
		colours: ['#F472B6', '#FBBF24', '#38BDF8', '#34D399', '#A78BFA', '#FB923C'],
		horseshoes: [
			{ colour: '#E0A82E', nails: '#7A5A12' },
			{ colour: '#B8C2CC', nails: '#56606B' }
		],
		size: 16,
		maxDelayMs: 300
	}
};

const DAY_MS = 86_400_000;

/** How long a celebration stays: its duration, the largest start delay and 500 ms. */
export function celebrationLength(theme: CelebrationTheme): number {
	const t = CELEBRATION_THEMES[theme];
	return t.durationMs + t.maxDelayMs + 500;
}

export interface HorseOfTheWeekWeek {
	weekStartDate?: string | null;
	weekEndDate?: string | null;
}

function utcMidnight(value: string | null | undefined): number | null {
	const day = writtenDay(value);
	return day ? utcDate(day).getTime() : null;
}

/** From the UTC midnight of the week's start up to the end of its last day (UTC). */
export function isHorseOfTheWeekNow(week: HorseOfTheWeekWeek | null | undefined, now: number = Date.now()): boolean {
	const start = utcMidnight(week?.weekStartDate);
	const end = utcMidnight(week?.weekEndDate);
	if (start === null || end === null) return false;
	return start <= now && now < end + DAY_MS;
}

export function celebrationTheme(horseOfTheWeek: boolean, birthday: boolean): CelebrationTheme | null {
	return horseOfTheWeek ? 'confetti' : birthday ? 'birthday' : null;
}

/** Plays once per allowed window: a click replays only after the running one has ended. */
export class CelebrationGate {
	#nextAllowed = 0;
	tryPlay(theme: CelebrationTheme, now: number = Date.now()): boolean {
		if (now < this.#nextAllowed) return false;
		this.#nextAllowed = now + celebrationLength(theme);
		return true;
	}
}

/** Pixel ranges of a burst from the window size: r × size / 200; the right-hand burst mirrored. */
export function burstRanges(
	theme: CelebrationTheme,
	width: number,
	height: number,
	side: 'left' | 'right'
): { x: [number, number]; y: [number, number] } {
	const t = CELEBRATION_THEMES[theme];
	const x: [number, number] = [(t.reachX[0] * width) / 200, (t.reachX[1] * width) / 200];
	const y: [number, number] = [(t.reachY[0] * height) / 200, (t.reachY[1] * height) / 200];
	return { x: side === 'left' ? x : [-x[1], -x[0]], y };
}
