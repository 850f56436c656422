import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './core';
import { fetch } from './http';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

const encoder = new TextEncoder();

interface Reply {
	status?: number;
	headers?: [string, string][];
	chunks?: string[];
	url?: string;
}

/** A host that answers one request with `reply`, its body in the given chunks. */
function serve(reply: Reply = {}) {
	const chunks = [...(reply.chunks ?? [])];
	mockCommand('plugin:http|fetch', () => 7);
	mockCommand('plugin:http|fetch_send', (args: { rid: number }) => ({
		status: reply.status ?? 200,
		statusText: 'OK',
		url: reply.url ?? 'https://api.example/x',
		redirected: false,
		headers: reply.headers ?? [['content-type', 'application/json']],
		rid: args.rid
	}));
	mockCommand('plugin:http|fetch_read_body', () => {
		const next = chunks.shift();
		return next === undefined ? new Uint8Array(0) : encoder.encode(next);
	});
	mockCommand('plugin:http|fetch_cancel', () => null);
	mockCommand('plugin:http|fetch_cancel_body', () => null);
}

describe('http fetch', () => {
	beforeEach(() => {
		installHostDouble();
	});
	afterEach(() => {
		uninstallHostDouble();
	});

	it('sends the request and reads the body from the host in chunks', async () => {
		serve({
			chunks: ['{"a":', '1}'],
			headers: [
				['Content-Type', 'application/json'],
				['ETag', '"v1"']
			]
		});
		const res = await fetch('https://api.example/x', { headers: { Authorization: 'Basic dDp0', Cookie: 'k=v' } });
		expect(res.status).toBe(200);
		expect(res.ok).toBe(true);
		expect(res.url).toBe('https://api.example/x');
		expect(res.headers.get('etag')).toBe('"v1"');
		await expect(res.json()).resolves.toEqual({ a: 1 });
		expect(hostCalls('plugin:http|fetch')[0]!.args).toEqual({
			method: 'GET',
			url: 'https://api.example/x',
			headers: [
				['authorization', 'Basic dDp0'],
				['cookie', 'k=v']
			],
			maxRedirections: 20
		});
		expect(hostCalls('plugin:http|fetch_read_body')).toHaveLength(3);
	});

	it.each([
		['text', 'héllo', 'text/plain;charset=UTF-8', 'héllo'],
		[
			'form',
			new URLSearchParams({ code: 'a b', grant_type: 'x' }),
			'application/x-www-form-urlencoded;charset=UTF-8',
			'code=a+b&grant_type=x'
		],
		['bytes', new Uint8Array([0, 255]), null, '\u0000\uFFFD']
	])('encodes a %s body as raw bytes', async (_kind, body, type, text) => {
		serve();
		await fetch('https://api.example/x', { method: 'post', body: body as BodyInit });
		const call = hostCalls('plugin:http|fetch')[0]!;
		expect(call.args.method).toBe('POST');
		expect(new TextDecoder().decode(call.bytes)).toBe(text);
		expect(new Map(call.args.headers).get('content-type')).toBe(type ?? undefined);
	});

	it('sends multipart form data with its boundary', async () => {
		serve();
		const form = new FormData();
		form.append('field', 'value');
		await fetch('https://api.example/x', { method: 'POST', body: form });
		const call = hostCalls('plugin:http|fetch')[0]!;
		const type = new Map<string, string>(call.args.headers).get('content-type')!;
		expect(type).toMatch(/^multipart\/form-data; boundary=/);
		expect(new TextDecoder().decode(call.bytes)).toContain('name="field"\r\n\r\nvalue');
	});

	it('writes a file part with its name, type and exact bytes', async () => {
		serve();
		const form = new FormData();
		form.append(
			'file',
			new File([new Uint8Array([0x89, 0x50, 0x0d, 0x0a, 0xff])], 'user-"u".png', { type: 'image/png' })
		);
		await fetch('https://api.example/x', { method: 'POST', body: form });
		const call = hostCalls('plugin:http|fetch')[0]!;
		const boundary = new Map<string, string>(call.args.headers).get('content-type')!.split('boundary=')[1];
		const bytes = Array.from(call.bytes as Uint8Array);
		const head = `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="user-%22u%22.png"\r\nContent-Type: image/png\r\n\r\n`;
		const tail = `\r\n--${boundary}--\r\n`;
		const encode = (text: string) => Array.from(new TextEncoder().encode(text));
		expect(bytes).toEqual([...encode(head), 0x89, 0x50, 0x0d, 0x0a, 0xff, ...encode(tail)]);
	});

	it('keeps the page content type and passes the client options', async () => {
		serve();
		await fetch('https://api.example/x', {
			method: 'PUT',
			body: '{"x":1}',
			headers: { 'Content-Type': 'application/json' },
			timeout: 5000,
			connectTimeout: 1000,
			redirect: 'manual'
		});
		const args = hostCalls('plugin:http|fetch')[0]!.args;
		expect(args).toMatchObject({ method: 'PUT', timeout: 5000, connectTimeout: 1000, maxRedirections: 0 });
		expect(args.headers).toEqual([['content-type', 'application/json']]);
	});

	it('refuses an already aborted signal without calling the host', async () => {
		serve();
		const controller = new AbortController();
		controller.abort();
		await expect(fetch('https://api.example/x', { signal: controller.signal })).rejects.toMatchObject({
			name: 'AbortError'
		});
		expect(hostCalls('plugin:http|fetch')).toHaveLength(0);
	});

	it('cancels the host request when aborted while waiting for the answer', async () => {
		serve();
		mockCommand('plugin:http|fetch_send', () => new Promise(() => {}));
		const controller = new AbortController();
		const pending = fetch('https://api.example/x', { signal: controller.signal });
		await vi.waitFor(() => expect(hostCalls('plugin:http|fetch_send')).toHaveLength(1));
		controller.abort();
		await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
		await vi.waitFor(() => expect(hostCalls('plugin:http|fetch_cancel')[0]?.args).toEqual({ rid: 7 }));
	});

	it('errors the body and cancels the host request when aborted while reading', async () => {
		serve({ chunks: ['first'] });
		let reads = 0;
		mockCommand('plugin:http|fetch_read_body', () => (reads++ === 0 ? encoder.encode('first') : new Promise(() => {})));
		const controller = new AbortController();
		const res = await fetch('https://api.example/x', { signal: controller.signal });
		const reader = res.body!.getReader();
		expect(new TextDecoder().decode((await reader.read()).value)).toBe('first');
		const next = reader.read();
		controller.abort();
		await expect(next).rejects.toMatchObject({ name: 'AbortError' });
		await vi.waitFor(() => expect(hostCalls('plugin:http|fetch_cancel')[0]?.args).toEqual({ rid: 7 }));
	});

	it('drops the body of null-body answers and of refused redirects', async () => {
		serve({ status: 204 });
		const res = await fetch('https://api.example/x', { method: 'DELETE' });
		expect(res.status).toBe(204);
		expect(res.body).toBeNull();
		expect(hostCalls('plugin:http|fetch_cancel_body')).toHaveLength(1);

		uninstallHostDouble();
		installHostDouble();
		serve({ status: 302, headers: [['location', '/elsewhere']] });
		await expect(fetch('https://api.example/x', { redirect: 'error' })).rejects.toBeInstanceOf(TypeError);
		expect(hostCalls('plugin:http|fetch')[0]!.args.maxRedirections).toBe(0);
		expect(hostCalls('plugin:http|fetch_cancel_body')).toHaveLength(1);
	});

	it('stops watching the signal once the host has failed the request', async () => {
		mockCommand('plugin:http|fetch', () => 4);
		mockCommand('plugin:http|fetch_send', () => Promise.reject('connection refused'));
		mockCommand('plugin:http|fetch_cancel', () => null);
		const controller = new AbortController();
		await expect(fetch('https://api.example/x', { signal: controller.signal })).rejects.toBe('connection refused');
		controller.abort();
		// Host calls are taken in the order they are made: a cancel on the abort
		// would come before this one.
		mockCommand('plugin:os|platform', () => 'linux');
		await invoke('plugin:os|platform');
		expect(hostCalls().map((c) => c.cmd)).toEqual([
			'plugin:http|fetch',
			'plugin:http|fetch_send',
			'plugin:os|platform'
		]);
	});
});
