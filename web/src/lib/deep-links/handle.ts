// Opens the screen an outside link points to, or nothing; and hands every link
// that reaches the running app to the screens that asked for them.
import { goto } from '$app/navigation';
import { deepLinkTarget } from './routing';

/** Never throws: a link that is not ours, or a failed navigation, is dropped. */
export function handleDeepLink(link: unknown): void {
	try {
		const target = deepLinkTarget(link);
		if (target) goto(target).catch(() => {});
	} catch {
		// Nothing to show the user for a link that cannot be opened.
	}
}

const watchers = new Set<(link: string) => void>();

/**
 * Calls `watcher` with each link that reaches the app while it runs (not the
 * links it was started with: those are asked for with `getCurrent`). Answers
 * the function that stops it.
 */
export function watchDeepLinks(watcher: (link: string) => void): () => void {
	watchers.add(watcher);
	return () => void watchers.delete(watcher);
}

/** A link of a later launch: routed, then handed to every watcher. */
export function receiveDeepLink(link: unknown): void {
	handleDeepLink(link);
	if (typeof link !== 'string') return;
	for (const watcher of [...watchers]) {
		try {
			watcher(link);
		} catch (error) {
			console.error('Deep link handler failed:', error);
		}
	}
}
