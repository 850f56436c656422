// A `fetch` that sends the request from the host through its "http" plugin, so
// it is not bound by the page's CORS rules, but only to the URLs the plugin's
// scope allows (a refused URL fails with "url not allowed on the configured
// scope: <url>" before any connection is made). It takes the browser's
// arguments and answers a standard Response:
//
//   const res = await fetch('https://host/feeds/blog/index.json', { signal, timeout: 10_000 });
//   const feed = await res.json();
//
// Host commands and their shapes:
//   plugin:http|fetch             {method, url, headers: [[name, value]...], maxRedirections, connectTimeout?, timeout?}
//                                 with the body as raw bytes                         -> rid
//   plugin:http|fetch_send        {rid} -> {status, statusText, url, redirected, headers: [[name, value]...], rid}
//   plugin:http|fetch_read_body   {rid} -> ArrayBuffer of the next chunk, empty at the end
//   plugin:http|fetch_cancel      {rid} -> null
//   plugin:http|fetch_cancel_body {rid} -> null
import { invoke } from './core';

/** Settings of the host's client beside the browser's own options. */
export interface ClientOptions {
	/** Redirects followed when `redirect` is "follow" (default 20). */
	maxRedirections?: number;
	/** Milliseconds to wait for the connection. */
	connectTimeout?: number;
	/** Milliseconds for the whole exchange, body included; then the request fails. */
	timeout?: number;
}

export type HttpInit = RequestInit & ClientOptions;

interface ResponseHead {
	status: number;
	statusText: string;
	url: string;
	redirected: boolean;
	headers: [string, string][];
	rid: number;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortError(signal?: AbortSignal | null): unknown {
	const reason = signal?.reason;
	if (reason !== undefined) return reason;
	return new DOMException('The operation was aborted.', 'AbortError');
}

function inputUrl(input: URL | Request | string): string {
	if (typeof input === 'string') return input;
	if (input instanceof URL) return input.href;
	return input.url;
}

/**
 * Encodes the body as the browser does (text, bytes, Blob, FormData as
 * multipart, URLSearchParams as a form) and reports the content type the
 * encoding implies.
 */
async function encodeBody(
	method: string,
	body: BodyInit | null | undefined
): Promise<{ bytes: Uint8Array | null; type: string | null }> {
	if (body == null) return { bytes: null, type: null };
	if (method === 'GET' || method === 'HEAD') throw new TypeError(`a ${method} request cannot have a body`);
	if (typeof FormData !== 'undefined' && body instanceof FormData) return encodeMultipart(body);
	const encoded = new Request('http://localhost/', { method: 'POST', body });
	const bytes = new Uint8Array(await encoded.arrayBuffer());
	return { bytes, type: encoded.headers.get('content-type') };
}

// Names in a part's header as browsers write them.
const escapeName = (name: string) => name.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');

/**
 * FormData as multipart/form-data. Built here rather than through a Request:
 * WebKit cannot read back a Request body that holds a file.
 */
async function encodeMultipart(form: FormData): Promise<{ bytes: Uint8Array; type: string }> {
	const boundary = `----VelmoraFormBoundary${crypto.randomUUID().replace(/-/g, '')}`;
	const text = new TextEncoder();
	const pieces: Uint8Array[] = [];
	for (const [name, value] of form.entries()) {
		let head = `--${boundary}\r\nContent-Disposition: form-data; name="${escapeName(name)}"`;
		if (typeof value === 'string') {
			pieces.push(text.encode(`${head}\r\n\r\n`), text.encode(value.replace(/\r?\n|\r/g, '\r\n')), text.encode('\r\n'));
			continue;
		}
		head += `; filename="${escapeName(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}\r\n\r\n`;
		pieces.push(text.encode(head), new Uint8Array(await value.arrayBuffer()), text.encode('\r\n'));
	}
	pieces.push(text.encode(`--${boundary}--\r\n`));
	const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
	let at = 0;
	for (const piece of pieces) {
		bytes.set(piece, at);
		at += piece.length;
	}
	return { bytes, type: `multipart/form-data; boundary=${boundary}` };
}

function bodyStream(rid: number): ReadableStream<Uint8Array> {
	return new ReadableStream<Uint8Array>({
		async pull(controller) {
			const chunk = await invoke<ArrayBuffer>('plugin:http|fetch_read_body', { rid });
			if (chunk.byteLength === 0) controller.close();
			else controller.enqueue(new Uint8Array(chunk));
		},
		async cancel() {
			await invoke('plugin:http|fetch_cancel_body', { rid });
		}
	});
}

/** Like the browser's `fetch`, sent by the host. */
export async function fetch(input: URL | Request | string, init: HttpInit = {}): Promise<Response> {
	const signal = init.signal ?? (input instanceof Request ? input.signal : null);
	if (signal?.aborted) throw abortError(signal);

	const method = (init.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
	// Headers kept as given: unlike Request's, a plain Headers drops no header name.
	const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
	const sourceBody =
		init.body !== undefined ? init.body : input instanceof Request && input.body ? await input.arrayBuffer() : null;
	const { bytes, type } = await encodeBody(method, sourceBody);
	if (type && !headers.has('content-type')) headers.set('content-type', type);

	const redirect = init.redirect ?? (input instanceof Request ? input.redirect : 'follow');
	const args: Record<string, unknown> = {
		method,
		url: inputUrl(input),
		headers: [...headers.entries()],
		maxRedirections: redirect === 'follow' ? (init.maxRedirections ?? 20) : 0
	};
	if (init.connectTimeout !== undefined) args.connectTimeout = init.connectTimeout;
	if (init.timeout !== undefined) args.timeout = init.timeout;

	const rid = bytes
		? await invoke<number>('plugin:http|fetch', bytes, { args })
		: await invoke<number>('plugin:http|fetch', args);

	let onAbort: (() => void) | undefined;
	const aborted = new Promise<never>((_, reject) => {
		onAbort = () => {
			void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
			reject(abortError(signal));
		};
		signal?.addEventListener('abort', onAbort, { once: true });
	});
	aborted.catch(() => {});
	if (signal?.aborted) onAbort?.();

	let head: ResponseHead;
	try {
		head = await Promise.race([invoke<ResponseHead>('plugin:http|fetch_send', { rid }), aborted]);
	} catch (error) {
		if (onAbort) signal?.removeEventListener('abort', onAbort);
		throw error;
	}

	if (redirect === 'error' && head.status >= 300 && head.status < 400) {
		if (onAbort) signal?.removeEventListener('abort', onAbort);
		await invoke('plugin:http|fetch_cancel_body', { rid });
		throw new TypeError(`unexpected redirect from ${head.url}`);
	}

	const noBody = method === 'HEAD' || NULL_BODY_STATUS.has(head.status);
	let body: ReadableStream<Uint8Array> | null = null;
	if (noBody) {
		if (onAbort) signal?.removeEventListener('abort', onAbort);
		await invoke('plugin:http|fetch_cancel_body', { rid });
	} else {
		// An abort during the body errors the stream, as in the browser.
		const stream = bodyStream(rid);
		const reader = stream.getReader();
		body = new ReadableStream<Uint8Array>({
			async pull(controller) {
				const { done, value } = await Promise.race([reader.read(), aborted]);
				if (done) {
					if (onAbort) signal?.removeEventListener('abort', onAbort);
					controller.close();
				} else controller.enqueue(value);
			},
			async cancel(reason) {
				if (onAbort) signal?.removeEventListener('abort', onAbort);
				await reader.cancel(reason);
			}
		});
	}

	// Response refuses statuses outside 200-599; such answers keep their status on a plain 200 shell.
	const status = head.status >= 200 && head.status <= 599 ? head.status : 200;
	const response = new Response(body, { status, statusText: head.statusText, headers: head.headers });
	Object.defineProperty(response, 'url', { value: head.url });
	Object.defineProperty(response, 'redirected', { value: head.redirected });
	if (status !== head.status) Object.defineProperty(response, 'status', { value: head.status });
	return response;
}

export default fetch;
