// Commands, channels and asset URLs: the page's way to reach the host.
import { currentRuntime, NO_HOST_TEXT, requireRuntime } from './runtime';

/** JSON arguments (an object), or raw bytes sent as the request body. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

export interface InvokeOptions {
	/** With raw-byte arguments: the JSON arguments that travel beside the bytes. */
	args?: Record<string, unknown>;
}

/**
 * Calls a host command. Resolves with the parsed JSON answer, or an ArrayBuffer
 * when the host answers with bytes; rejects with the host's error (normally a
 * string).
 */
export function invoke<T>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
	const runtime = currentRuntime();
	if (!runtime) return Promise.reject(NO_HOST_TEXT);
	return runtime.invoke(cmd, args, options) as Promise<T>;
}

/** Registers `fn` under a numeric id the host can address; `once` drops it after one call. */
export function transformCallback<T = unknown>(fn: (value: T) => void, once = false): number {
	return requireRuntime().transformCallback(fn as (value: unknown) => void, once);
}

/**
 * An ordered stream of messages from the host. Pass it inside the arguments of
 * a command; it travels as `{"__velmoraChannel": id}`.
 */
export class Channel<T = unknown> {
	readonly id: number;
	#handler: ((message: T) => void) | null = null;
	// Messages that came before anyone listened; none is dropped.
	#early: T[] = [];

	constructor(onmessage?: (message: T) => void) {
		this.id = transformCallback<T>((message) => this.#receive(message));
		if (onmessage) this.onmessage = onmessage;
	}

	get onmessage(): (message: T) => void {
		return this.#handler ?? (() => {});
	}

	set onmessage(handler: (message: T) => void) {
		this.#handler = handler;
		const early = this.#early;
		this.#early = [];
		for (const message of early) handler(message);
	}

	#receive(message: T): void {
		if (this.#handler) this.#handler(message);
		else this.#early.push(message);
	}

	toJSON(): { __velmoraChannel: number } {
		return { __velmoraChannel: this.id };
	}
}

/** The URL under which the web view loads a local file (video, image) through the host. */
export function convertFileSrc(path: string, protocol = 'asset'): string {
	return requireRuntime().convertFileSrc(path, protocol);
}
