// Host events: the page listens by name; the host delivers an event only to the
// views that told it they listen.
import { invoke } from './core';
import { requireRuntime, type VelmoraIpc } from './runtime';

export interface HostEvent<T> {
	event: string;
	/** The listener's id (also the id the host knows it by). */
	id: number;
	payload: T;
}

export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

/** Listens to `event`; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
	const runtime = requireRuntime();
	const id = runtime.transformCallback(handler as (value: unknown) => void);
	// Local first: the host may deliver as soon as it has seen the listen call.
	runtime.addListener(event, id);
	try {
		await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
	} catch (error) {
		runtime.removeListener(event, id);
		runtime.unregisterCallback(id);
		throw error;
	}
	return () => unlistenWith(runtime, event, id);
}

/** Like `listen`, but stops after the first delivery. */
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
	let fired = false;
	let stop: UnlistenFn | null = null;
	stop = await listen<T>(event, (e) => {
		if (fired) return;
		fired = true;
		stop?.();
		handler(e);
	});
	// The event came before `listen` had resolved.
	if (fired) stop();
	return stop;
}

/** Emits an event to the host, which passes it on to every view that listens. */
export async function emit<T>(event: string, payload?: T): Promise<void> {
	await invoke('plugin:event|emit', { event, payload });
}

/** Stops the listener `id` of `event` (the `event` and `id` a delivery carries). */
export function unlisten(event: string, id: number): void {
	unlistenWith(requireRuntime(), event, id);
}

function unlistenWith(runtime: VelmoraIpc, event: string, id: number): void {
	// Only once per listener: the host counts listeners per event, and a second
	// unlisten would take away another listener's count.
	if (!runtime.removeListener(event, id)) return;
	runtime.unregisterCallback(id);
	// Nothing to do if this fails: the page already ignores the event, and the
	// host only keeps sending it to a view that drops it.
	invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
}
