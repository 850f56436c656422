// The horse page's rules: which access area a tab needs, what its query
// parameters ask for, and whether the editor changed the horse.
import type { FileDatePrefill } from '$lib/horses/diary-fields';
import type { HorseAccessArea } from '$lib/services/horses';
import { parseDay } from '$lib/utils/locale-format';

export type HorseTab = 'info' | 'diary' | 'costs' | 'analyses' | 'documents';
export const HORSE_TABS: HorseTab[] = ['info', 'diary', 'costs', 'analyses', 'documents'];

const AREAS: Record<HorseTab, HorseAccessArea | null> = {
	info: null,
	diary: 'diary',
	costs: 'finance',
	analyses: 'analyses',
	documents: 'files'
};

export function tabArea(tab: HorseTab): HorseAccessArea | null {
	return AREAS[tab] ?? null;
}

export interface HorseQuery {
	tab: HorseTab | null;
	category: string | null;
	autoAddCategory: string | null;
	prefillDate: string | null;
	prefillFromFile: FileDatePrefill | null;
	compare: string | null;
	gait: string | null;
}

export function readHorseQuery(params: URLSearchParams): HorseQuery {
	const tabParam = params.get('tab');
	const tab = tabParam === 'documents' || tabParam === 'analyses' || tabParam === 'diary' ? tabParam : null;
	const category = params.get('category') || null;
	const date = params.get('date');
	const prefillDate = parseDay(date) ? date : null;
	const fromFile = params.get('fromFileDate');
	const reminder = params.get('reminderDate');
	const note = params.get('note');
	return {
		tab,
		category,
		autoAddCategory: category && params.get('action') === 'add' ? category : null,
		prefillDate,
		prefillFromFile:
			fromFile && prefillDate
				? {
						dateId: fromFile,
						date: prefillDate,
						...(parseDay(reminder) ? { reminderDate: reminder } : {}),
						...(note ? { note } : {})
					}
				: null,
		compare: params.get('compare') || null,
		gait: params.get('gait') || null
	};
}

/** Whether any member differs (the editor's list holds the saved copy). */
export function horseChanged(shown: object, saved: object): boolean {
	const a = shown as Record<string, unknown>;
	const b = saved as Record<string, unknown>;
	const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
	for (const key of keys) if (JSON.stringify(a[key]) !== JSON.stringify(b[key])) return true;
	return false;
}

/** Horse identifiers as the back end makes them (UUIDs, temporary ids): nothing that could change a request's path. */
export function isPlausibleHorseId(id: string): boolean {
	return /^[A-Za-z0-9_-]{1,100}$/.test(id);
}
