// A host for tests. It runs the real bootstrap script against an in-memory
// transport, so page code under test goes through the same encoding, reply
// handling and channel ordering as inside the app:
//
//   mockCommand('trim_video', (args) => ({ path: '/tmp/out.mp4' }));
//   emitHostEvent('upload-progress', { sent: 10 });
//   sendChannelMessage(args.onProgress, { done: 1 });
//   expect(hostCalls('trim_video')).toHaveLength(1);
//
// Call `uninstallHostDouble()` after each test (or `installHostDouble()` before
// each) so state does not leak between tests.
import bootstrapSource from '../../../../src/shell/bootstrap.js?raw';
import { installRuntime, type VelmoraIpc } from './runtime';

/** One call as the host received it. */
export interface HostCall {
	cmd: string;
	/** JSON calls: the decoded body. Raw calls: the decoded `X-Velmora-Args` (undefined without). */
	args: any;
	/** Raw calls only: the body. */
	bytes?: Uint8Array;
	/** Request headers, names in lower case. */
	headers: Record<string, string>;
}

/**
 * Answers a command: the value it returns (or resolves with) is the reply, bytes
 * as a raw reply; what it throws (or rejects with) is the host's error, an
 * Error as its message.
 */
export type CommandHandler = (args: any, call: HostCall) => unknown;

export type ChannelRef = number | { id: number } | { __velmoraChannel: number };

const IPC_PREFIX = 'ipc://localhost/';

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
	return (
		value != null && (ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === '[object ArrayBuffer]')
	);
}

function copyBytes(value: ArrayBuffer | ArrayBufferView): Uint8Array<ArrayBuffer> {
	if (ArrayBuffer.isView(value)) {
		return new Uint8Array(value.buffer, value.byteOffset, value.byteLength).slice();
	}
	return new Uint8Array(value.slice(0));
}

/** What the host would send: a JSON round trip (undefined becomes null). */
function overTheWire(value: unknown): unknown {
	return value === undefined ? null : JSON.parse(JSON.stringify(value));
}

function channelId(ref: ChannelRef): number {
	if (typeof ref === 'number') return ref;
	return '__velmoraChannel' in ref ? ref.__velmoraChannel : ref.id;
}

function jsonReply(status: number, value: unknown): Response {
	const body = value === undefined ? '' : JSON.stringify(value);
	return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

export class HostDouble {
	readonly runtime: VelmoraIpc;
	readonly calls: HostCall[] = [];
	readonly #handlers = new Map<string, CommandHandler>();
	#fallback: CommandHandler | undefined;
	readonly #listened = new Map<string, number>();
	readonly #nextIndex = new Map<number, number>();

	constructor() {
		const target: { __VELMORA_IPC__?: VelmoraIpc } = {};
		const fakeFetch = (url: string, init: RequestInit) => this.#fetch(url, init);
		new Function('window', 'fetch', bootstrapSource)(target, fakeFetch);
		if (!target.__VELMORA_IPC__) throw new Error('the bootstrap script defined no __VELMORA_IPC__');
		this.runtime = target.__VELMORA_IPC__;
	}

	mockCommand(name: string, handler: CommandHandler): void {
		this.#handlers.set(name, handler);
	}

	/** Answers every command that has no mock of its own (see real-host.ts). */
	mockFallback(handler: CommandHandler | undefined): void {
		this.#fallback = handler;
	}

	/** Delivers an event as the host would: only if the page has listened to it. */
	emitHostEvent(name: string, payload?: unknown): void {
		if ((this.#listened.get(name) ?? 0) > 0) this.runtime.event(name, overTheWire(payload));
	}

	/** Sends a channel message; without `index`, the channel's next one. */
	sendChannelMessage(channel: ChannelRef, payload: unknown, index?: number): void {
		const id = channelId(channel);
		const next = this.#nextIndex.get(id) ?? 0;
		const at = index ?? next;
		this.#nextIndex.set(id, Math.max(next, at + 1));
		this.runtime.channel(id, at, overTheWire(payload));
	}

	/** How many listeners of `event` the page has announced to the host. */
	listenerCount(event: string): number {
		return this.#listened.get(event) ?? 0;
	}

	#builtin(cmd: string): CommandHandler | undefined {
		switch (cmd) {
			case 'plugin:event|listen':
				return (args: { event: string; handler: number }) => {
					this.#listened.set(args.event, this.listenerCount(args.event) + 1);
					return args.handler;
				};
			case 'plugin:event|unlisten':
				return (args: { event: string }) => {
					const count = this.listenerCount(args.event);
					if (count <= 1) this.#listened.delete(args.event);
					else this.#listened.set(args.event, count - 1);
				};
			case 'plugin:event|emit':
				return (args: { event: string; payload?: unknown }) => {
					this.emitHostEvent(args.event, args.payload);
				};
			default:
				return undefined;
		}
	}

	async #fetch(url: string, init: RequestInit): Promise<Response> {
		if (!url.startsWith(IPC_PREFIX)) return jsonReply(404, `not an IPC URL: ${url}`);
		const cmd = decodeURIComponent(url.slice(IPC_PREFIX.length));
		const headers: Record<string, string> = {};
		new Headers(init.headers).forEach((value, name) => {
			headers[name] = value;
		});
		const call: HostCall = { cmd, args: undefined, headers };
		if (headers['content-type'] === 'application/octet-stream') {
			call.bytes = isBytes(init.body) ? copyBytes(init.body) : new Uint8Array();
			const extra = headers['x-velmora-args'];
			call.args = extra === undefined ? undefined : JSON.parse(decodeURIComponent(extra));
		} else {
			call.args = JSON.parse(String(init.body));
		}
		this.calls.push(call);

		const handler = this.#handlers.get(cmd) ?? this.#builtin(cmd) ?? this.#fallback;
		if (!handler) return jsonReply(500, `no mock for command ${cmd}`);
		try {
			const result = await handler(call.args, call);
			if (isBytes(result)) {
				return new Response(copyBytes(result), {
					status: 200,
					headers: { 'Content-Type': 'application/octet-stream' }
				});
			}
			return jsonReply(200, result);
		} catch (error) {
			return jsonReply(500, error instanceof Error ? error.message : error);
		}
	}
}

let current: HostDouble | null = null;

/** A fresh double, in use from now on (replacing any earlier one). */
export function installHostDouble(): HostDouble {
	current = new HostDouble();
	installRuntime(current.runtime);
	return current;
}

export function uninstallHostDouble(): void {
	current = null;
	installRuntime(null);
}

function hostDouble(): HostDouble {
	return current ?? installHostDouble();
}

export function mockCommand(name: string, handler: CommandHandler): void {
	hostDouble().mockCommand(name, handler);
}

export function emitHostEvent(name: string, payload?: unknown): void {
	hostDouble().emitHostEvent(name, payload);
}

export function sendChannelMessage(channel: ChannelRef, payload: unknown, index?: number): void {
	hostDouble().sendChannelMessage(channel, payload, index);
}

/** The calls the host received, oldest first; only those of `cmd` when given. */
export function hostCalls(cmd?: string): HostCall[] {
	const calls = hostDouble().calls;
	return cmd === undefined ? [...calls] : calls.filter((c) => c.cmd === cmd);
}

export function listenerCount(event: string): number {
	return hostDouble().listenerCount(event);
}
