// Page-wide refresh stamps of horse photos: every HorseImage of a horse
// downloads the photo again when that horse's stamp changes.
import { untrack } from 'svelte';

class HorseImageRefresh {
	stamps = $state.raw<Record<string, number>>({});

	getRefreshTrigger = (id: string): number => this.stamps[id] ?? 0;

	triggerRefresh = (id: string): void => {
		this.stamps = { ...this.stamps, [id]: Date.now() };
	};

	/** Called from effects: it reads the stamps without making them a dependency. */
	ensureTracked = (id: string): void => {
		untrack(() => {
			if (!(id in this.stamps)) this.stamps = { ...this.stamps, [id]: 0 };
		});
	};
}

export const horseImageRefresh = new HorseImageRefresh();
