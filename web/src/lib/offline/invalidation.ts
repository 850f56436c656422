// A tiny in-page bus: services announce that horses or analyses changed; the
// core data store re-reads its snapshot (and, with `revalidate`, asks the back end).
export type InvalidatedResource = 'horses' | 'analyses';

export interface InvalidationEvent {
	resources: Set<InvalidatedResource>;
	revalidate: boolean;
}

type Listener = (event: InvalidationEvent) => void;
const listeners = new Set<Listener>();

function send(resources: InvalidatedResource[], revalidate: boolean): void {
	const event: InvalidationEvent = { resources: new Set(resources), revalidate };
	for (const listener of [...listeners]) {
		try {
			listener(event);
		} catch (error) {
			console.error('Invalidation listener error:', error);
		}
	}
}

/** The local snapshot changed: read it again. */
export function invalidateResources(...resources: InvalidatedResource[]): void {
	send(resources, false);
}

/** Read the snapshot again and ask the back end as well. */
export function revalidateResources(...resources: InvalidatedResource[]): void {
	send(resources, true);
}

export function onInvalidation(listener: Listener): () => void {
	listeners.add(listener);
	return () => listeners.delete(listener);
}
