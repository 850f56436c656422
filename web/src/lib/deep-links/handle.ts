// Opens the screen an outside link points to, or nothing.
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
