// A counter any screen may increment to ask the open pages to reload their data.
import { untrack } from 'svelte';

class RefreshTrigger {
	count = $state(0);
}

export const refreshTrigger = new RefreshTrigger();

/** Runs `reload` after every later increment; call it while a component is set up. */
export function onRefreshRequest(reload: () => void): void {
	let seen = untrack(() => refreshTrigger.count);
	$effect(() => {
		const count = refreshTrigger.count;
		if (count === seen) return;
		seen = count;
		untrack(reload);
	});
}
