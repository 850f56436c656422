// The host double's "http" plugin, sending for real (Node's fetch), so page
// code under test reaches a loopback server exactly as the app's plugin would:
//
//   const host = installHostDouble();
//   useRealHttp(host, { session: 'my-suite' });
//
// Like the app's plugin it refuses addresses outside the allowed origins before
// anything is sent ("url not allowed on the configured scope: <url>") and
// reports transport failures as "error sending request for url (<url>): <why>".
// With `session` every request carries "x-fake-session: <session>", which the
// fake back end uses to keep parallel suites apart.
import { API_ORIGIN, APPLE_ID_ORIGIN, BLOB_ORIGIN, GOOGLE_TOKEN_ORIGIN, WEBSITE_ORIGIN } from '$lib/config';
import type { HostDouble } from './testing';

export interface RealHttpOptions {
	session?: string;
	/** Origins the plugin may reach (default: the back end, the blob store, Google, Apple, the website). */
	allowedOrigins?: string[];
}

interface Pending {
	url: string;
	init: RequestInit;
	controller: AbortController;
	response?: Response;
	reader?: ReadableStreamDefaultReader<Uint8Array>;
}

function transportDetail(error: unknown): string {
	const cause = (error as { cause?: { code?: string; message?: string } } | null)?.cause;
	return cause?.code ?? cause?.message ?? (error instanceof Error ? error.message : String(error));
}

export function useRealHttp(host: HostDouble, options: RealHttpOptions = {}): void {
	const allowed = options.allowedOrigins ?? [
		API_ORIGIN,
		BLOB_ORIGIN,
		GOOGLE_TOKEN_ORIGIN,
		APPLE_ID_ORIGIN,
		WEBSITE_ORIGIN
	];
	const pending = new Map<number, Pending>();
	let nextRid = 1;

	host.mockCommand('plugin:http|fetch', (args, call) => {
		let origin: string;
		try {
			origin = new URL(args.url).origin;
		} catch {
			throw `url not allowed on the configured scope: ${args.url}`;
		}
		if (!allowed.includes(origin)) throw `url not allowed on the configured scope: ${args.url}`;
		const headers = new Headers(args.headers as [string, string][]);
		if (options.session) headers.set('x-fake-session', options.session);
		const controller = new AbortController();
		const init: RequestInit = {
			method: args.method,
			headers,
			redirect: args.maxRedirections === 0 ? 'manual' : 'follow',
			signal: args.timeout ? AbortSignal.any([controller.signal, AbortSignal.timeout(args.timeout)]) : controller.signal
		};
		if (call.bytes) init.body = call.bytes as Uint8Array<ArrayBuffer>;
		const rid = nextRid++;
		pending.set(rid, { url: args.url, init, controller });
		return rid;
	});

	host.mockCommand('plugin:http|fetch_send', async ({ rid }) => {
		const p = pending.get(rid);
		if (!p) throw `resource id ${rid} is invalid`;
		try {
			p.response = await globalThis.fetch(p.url, p.init);
		} catch (error) {
			pending.delete(rid);
			throw `error sending request for url (${p.url}): ${transportDetail(error)}`;
		}
		p.reader = p.response.body?.getReader();
		return {
			status: p.response.status,
			statusText: p.response.statusText,
			url: p.response.url || p.url,
			redirected: p.response.redirected,
			headers: [...p.response.headers.entries()],
			rid
		};
	});

	host.mockCommand('plugin:http|fetch_read_body', async ({ rid }) => {
		const p = pending.get(rid);
		if (!p?.reader) return new Uint8Array(0);
		try {
			const { done, value } = await p.reader.read();
			if (done) {
				pending.delete(rid);
				return new Uint8Array(0);
			}
			return value;
		} catch (error) {
			pending.delete(rid);
			throw `error reading a response body from ${p.url}: ${transportDetail(error)}`;
		}
	});

	host.mockCommand('plugin:http|fetch_cancel', ({ rid }) => {
		pending.get(rid)?.controller.abort();
		pending.delete(rid);
		return null;
	});

	host.mockCommand('plugin:http|fetch_cancel_body', async ({ rid }) => {
		const p = pending.get(rid);
		pending.delete(rid);
		await p?.reader?.cancel().catch(() => {});
		return null;
	});
}
