// The community horse of the week: read by every home page, chosen by an
// administrator.
import { advancedCache } from '$lib/cache/advanced-cache';
import { apiRequestData } from './session-link';

export interface HorseOfTheWeek {
	horseName?: string;
	horseImagePath?: string | null;
	breed?: string | null;
	age?: number | null;
	color?: string | null;
	gender?: string | null;
	[key: string]: unknown;
}

export interface HorseOfTheWeekSelection {
	horseId: string;
	/** YYYY-MM-DD. */
	weekStartDate: string;
	notes?: string;
}

interface Reply<T> {
	success?: boolean;
	data?: T;
	message?: string;
}

export const CURRENT_HORSE_OF_THE_WEEK_KEY = 'current-horse-of-the-week';
export const HORSE_OF_THE_WEEK_TTL_MS = 3600000;

async function getCurrent(useCache = true): Promise<HorseOfTheWeek | null> {
	try {
		const read = async () => {
			const reply = await apiRequestData<Reply<HorseOfTheWeek>>('/get-current-horse-of-the-week', {
				requiresAuth: false
			});
			return reply.success === true ? (reply.data ?? null) : null;
		};
		return useCache
			? await advancedCache.withCache(CURRENT_HORSE_OF_THE_WEEK_KEY, read, { ttl: HORSE_OF_THE_WEEK_TTL_MS })
			: await read();
	} catch (error) {
		console.error('Failed to fetch horse of the week:', error);
		return null;
	}
}

async function select(selection: HorseOfTheWeekSelection): Promise<{ weekNumber?: number; [key: string]: unknown }> {
	try {
		const body: Record<string, string> = { horseId: selection.horseId, weekStartDate: selection.weekStartDate };
		if (selection.notes) body.notes = selection.notes;
		const reply = await apiRequestData<Reply<{ weekNumber?: number }>>('/manual-select-horse-of-the-week', {
			method: 'POST',
			body
		});
		if (reply.success === false) throw new Error(reply.message || 'Failed to select horse of the week');
		await Promise.all(
			[
				CURRENT_HORSE_OF_THE_WEEK_KEY,
				`horse-of-the-week-${selection.weekStartDate}`,
				'horse-of-the-week-current-week'
			].map((key) => advancedCache.delete(key))
		);
		return reply.data ?? {};
	} catch (error) {
		console.error('Failed to select horse of the week:', error);
		throw error;
	}
}

export const horseOfTheWeekApi = {
	getCurrentHorseOfTheWeek: getCurrent,
	manualSelectHorseOfTheWeek: select
};
