// The current horse of the week (home page) and an administrator's choice of it.
import { advancedCache } from '$lib/cache/advanced-cache';
import { apiRequestData } from '$lib/api/session-link';

export const CURRENT_HORSE_OF_THE_WEEK_KEY = 'current-horse-of-the-week';
const CURRENT_TTL_MS = 3600000;

interface Answer {
	success?: boolean;
	data?: unknown;
	message?: string;
}

export async function getCurrentHorseOfTheWeek(useCache = true): Promise<unknown> {
	try {
		const load = () => apiRequestData<Answer>('/get-current-horse-of-the-week', { requiresAuth: false });
		const answer = useCache
			? await advancedCache.withCache(CURRENT_HORSE_OF_THE_WEEK_KEY, load, { ttl: CURRENT_TTL_MS })
			: await load();
		return answer?.success === true ? (answer.data ?? null) : null;
	} catch (error) {
		console.error('Failed to fetch horse of the week:', error);
		return null;
	}
}

export async function selectHorseOfTheWeek(horseId: string, weekStartDate: string, notes?: string): Promise<unknown> {
	try {
		const body: Record<string, string> = { horseId, weekStartDate };
		if (notes) body.notes = notes;
		const answer = await apiRequestData<Answer>('/manual-select-horse-of-the-week', { method: 'POST', body });
		if (answer?.success !== true) throw new Error(answer?.message || 'Failed to select horse of the week');
		for (const key of [
			CURRENT_HORSE_OF_THE_WEEK_KEY,
			`horse-of-the-week-${weekStartDate}`,
			'horse-of-the-week-current-week'
		]) {
			await advancedCache.delete(key);
		}
		return answer.data;
	} catch (error) {
		console.error('❌ Failed to manually select horse of the week:', error);
		throw error;
	}
}

export const horseOfTheWeekApi = { getCurrentHorseOfTheWeek, selectHorseOfTheWeek };
