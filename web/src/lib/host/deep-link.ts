// Links of the program's own scheme ("velmora://…"), through the host's
// "deep-link" plugin and the "deep-link" event.
//
// A link that started the app is only available through `getCurrent`; links
// from later launches arrive as "deep-link" events, one per link.
import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

/** The event the host sends for every link of a later launch; its payload is the link. */
export const DEEP_LINK_EVENT = 'deep-link';

/** The links the app was started with (normalised URLs), or null when there were none. */
export async function getCurrent(): Promise<string[] | null> {
	return invoke<string[] | null>('plugin:deep-link|get_current');
}

/** Calls `handler` with each link that reaches the running app; resolves with the stop function. */
export async function onDeepLink(handler: (link: string) => void): Promise<UnlistenFn> {
	return listen<string>(DEEP_LINK_EVENT, (event) => handler(event.payload));
}
