// Where the bridge finds its transport: the host's bootstrap script when the
// page runs inside Velmora, else a runtime installed by the test double.

/** What the host's bootstrap script puts on `window.__VELMORA_IPC__`. */
export interface VelmoraIpc {
	invoke(cmd: string, args?: unknown, options?: { args?: unknown }): Promise<unknown>;
	transformCallback(fn: (value: unknown) => void, once?: boolean): number;
	unregisterCallback(id: number): void;
	/** Called by the host: the message with `index` (0, 1, 2, … per channel). */
	channel(id: number, index: number, payload: unknown): void;
	/** Called by the host: an event emitted to this view. */
	event(name: string, payload: unknown): void;
	addListener(event: string, callbackId: number): void;
	/** False when `callbackId` was not a listener of `event`. */
	removeListener(event: string, callbackId: number): boolean;
	convertFileSrc(path: string, protocol?: string): string;
}

declare global {
	interface Window {
		__VELMORA_IPC__?: VelmoraIpc;
	}
}

export const NO_HOST_TEXT = 'The Velmora host is not available: this page is not running inside the Velmora app';

let installed: VelmoraIpc | null = null;

/** For the test double only; pages never call this. */
export function installRuntime(runtime: VelmoraIpc | null): void {
	installed = runtime;
}

/** The runtime in use, or null when there is none. */
export function currentRuntime(): VelmoraIpc | null {
	if (typeof window !== 'undefined' && window.__VELMORA_IPC__) return window.__VELMORA_IPC__;
	return installed;
}

/** The runtime in use; throws the "no host" text when there is none. */
export function requireRuntime(): VelmoraIpc {
	const runtime = currentRuntime();
	if (!runtime) throw new Error(NO_HOST_TEXT);
	return runtime;
}
