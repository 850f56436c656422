// Page-wide refresh stamps of horse photos: every HorseImage of a horse
// downloads the photo again when that horse's stamp changes.
import { writable } from 'svelte/store';

function createHorseImageRefresh() {
	const stamps = writable<Record<string, number>>({});
	let current: Record<string, number> = {};
	stamps.subscribe((value) => (current = value));
	return {
		subscribe: stamps.subscribe,
		getRefreshTrigger: (id: string): number => current[id] ?? 0,
		triggerRefresh(id: string): void {
			stamps.update((s) => ({ ...s, [id]: Date.now() }));
		},
		ensureTracked(id: string): void {
			if (!(id in current)) stamps.update((s) => ({ ...s, [id]: 0 }));
		}
	};
}

export const horseImageRefresh = createHorseImageRefresh();
