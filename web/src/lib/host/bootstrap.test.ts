// The host's bootstrap script itself, loaded as a classic script into a fresh
// jsdom frame whose fetch is stubbed: what the host would inject into a page.
import { afterEach, describe, expect, it, vi } from 'vitest';
import bootstrapSource from '../../../../src/shell/bootstrap.js?raw';
import type { VelmoraIpc } from './runtime';

type FetchStub = (url: string, init: RequestInit) => Promise<Response>;

interface Frame {
	win: Window & { fetch: FetchStub };
	ipc: VelmoraIpc;
	fetch: ReturnType<typeof vi.fn<FetchStub>>;
}

const frames: HTMLIFrameElement[] = [];

function runScript(win: Window, source: string): void {
	const script = win.document.createElement('script');
	script.textContent = source;
	win.document.head.appendChild(script);
}

function loadBootstrap(reply: FetchStub = async () => new Response('', { status: 200 })): Frame {
	const iframe = document.createElement('iframe');
	document.body.appendChild(iframe);
	frames.push(iframe);
	const win = iframe.contentWindow as Window & { fetch: FetchStub };
	const fetch = vi.fn<FetchStub>(reply);
	win.fetch = fetch;
	runScript(win, bootstrapSource);
	const ipc = win.__VELMORA_IPC__;
	if (!ipc) throw new Error('bootstrap defined no __VELMORA_IPC__');
	return { win, ipc, fetch };
}

function reply(status: number, body: BodyInit | null, contentType?: string): FetchStub {
	const headers: Record<string, string> = contentType ? { 'Content-Type': contentType } : {};
	return async () => new Response(body, { status, headers });
}

afterEach(() => {
	for (const f of frames.splice(0)) f.remove();
});

describe('loading', () => {
	it('is idempotent: a second injection keeps the first runtime and its state', () => {
		const { win, ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const id = ipc.transformCallback((m) => seen.push(m));
		ipc.channel(id, 1, 'second');
		runScript(win, bootstrapSource);
		expect(win.__VELMORA_IPC__).toBe(ipc);
		ipc.channel(id, 0, 'first');
		expect(seen).toEqual(['first', 'second']);
	});

	it('cannot be replaced by page scripts', () => {
		const { win, ipc } = loadBootstrap();
		runScript(
			win,
			'try { window.__VELMORA_IPC__ = null; } catch (e) {} try { window.__VELMORA_IPC__.invoke = null; } catch (e) {}'
		);
		expect(win.__VELMORA_IPC__).toBe(ipc);
		expect(typeof ipc.invoke).toBe('function');
	});

	it('keeps the fetch it found, even if the page replaces it later', async () => {
		const { win, ipc, fetch } = loadBootstrap(reply(200, 'true', 'application/json'));
		const later = vi.fn();
		win.fetch = later;
		await ipc.invoke('ping', {});
		expect(fetch).toHaveBeenCalledOnce();
		expect(later).not.toHaveBeenCalled();
	});
});

describe('invoke requests', () => {
	it('sends JSON arguments as the body, a Channel-like value by its toJSON', async () => {
		const { ipc, fetch } = loadBootstrap(reply(200, 'null', 'application/json'));
		const channel = { toJSON: () => ({ __velmoraChannel: 7 }) };
		await ipc.invoke('plugin:fs|read_file', { path: '/tmp/a b', onProgress: channel });
		const [url, init] = fetch.mock.calls[0]!;
		expect(url).toBe('ipc://localhost/plugin%3Afs%7Cread_file');
		expect(init.method).toBe('POST');
		expect(init.headers).toEqual({ 'X-Velmora-Invoke': '1', 'Content-Type': 'application/json' });
		expect(init.body).toBe('{"path":"/tmp/a b","onProgress":{"__velmoraChannel":7}}');
	});

	it.each([
		['no arguments', undefined],
		['null', null]
	])('sends no body for %s (the host reads that as {})', async (_name, args) => {
		const { ipc, fetch } = loadBootstrap(reply(200, 'null', 'application/json'));
		await ipc.invoke('ping', args);
		expect(fetch.mock.calls[0]![1].body).toBeUndefined();
	});

	it.each([
		['Uint8Array', () => new Uint8Array([1, 2, 3])],
		['ArrayBuffer', () => new Uint8Array([1, 2, 3]).buffer],
		['DataView', () => new DataView(new Uint8Array([0, 1, 2, 3, 4]).buffer, 1, 3)]
	])('sends raw %s as the body with the JSON arguments in a header', async (_name, make) => {
		const { ipc, fetch } = loadBootstrap(reply(200, 'null', 'application/json'));
		const bytes = make();
		await ipc.invoke('save_pdf', bytes, { args: { name: 'ä & ü.pdf' } });
		const init = fetch.mock.calls[0]![1];
		expect(init.body).toBe(bytes);
		const headers = init.headers as Record<string, string>;
		expect(headers['Content-Type']).toBe('application/octet-stream');
		expect(headers['X-Velmora-Invoke']).toBe('1');
		expect(JSON.parse(decodeURIComponent(headers['X-Velmora-Args']!))).toEqual({ name: 'ä & ü.pdf' });
	});

	it('sends no argument header for raw bytes without options.args', async () => {
		const { ipc, fetch } = loadBootstrap(reply(200, 'null', 'application/json'));
		await ipc.invoke('upload', new Uint8Array([9]));
		expect(fetch.mock.calls[0]![1].headers).not.toHaveProperty('X-Velmora-Args');
	});

	it('rejects arguments that do not serialise without calling the host', async () => {
		const { ipc, fetch } = loadBootstrap();
		const cyclic: Record<string, unknown> = {};
		cyclic.self = cyclic;
		await expect(ipc.invoke('x', { n: 1n })).rejects.toMatch(/BigInt/i);
		await expect(ipc.invoke('x', cyclic)).rejects.toMatch(/circular|cyclic/i);
		expect(fetch).not.toHaveBeenCalled();
	});
});

describe('invoke replies', () => {
	it.each<[string, FetchStub, unknown]>([
		['a JSON object', reply(200, '{"a":[1,"x"]}', 'application/json'), { a: [1, 'x'] }],
		['a JSON string', reply(200, '"done"', 'application/json; charset=utf-8'), 'done'],
		['an empty JSON body as null', reply(200, '', 'application/json'), null],
		['JSON in upper case', reply(200, '3', 'Application/JSON'), 3]
	])('resolves %s', async (_name, stub, expected) => {
		const { ipc } = loadBootstrap(stub);
		await expect(ipc.invoke('cmd', {})).resolves.toEqual(expected);
	});

	it.each([
		['octet-stream', 'application/octet-stream'],
		['no content type', undefined]
	])('resolves a raw reply (%s) with its bytes as an ArrayBuffer', async (_name, type) => {
		const { ipc } = loadBootstrap(reply(200, new Uint8Array([0, 255, 7]), type));
		const result = await ipc.invoke('read', {});
		expect(Object.prototype.toString.call(result)).toBe('[object ArrayBuffer]');
		expect([...new Uint8Array(result as ArrayBuffer)]).toEqual([0, 255, 7]);
	});

	it.each<[string, FetchStub, unknown]>([
		[
			'the host error text',
			reply(500, '"Command x not allowed by ACL"', 'application/json'),
			'Command x not allowed by ACL'
		],
		['a JSON error object', reply(400, '{"code":3}', 'application/json'), { code: 3 }],
		['the raw text when the body is not JSON', reply(500, 'plain failure', 'text/plain'), 'plain failure'],
		['a status text when the body is empty', reply(404, ''), 'IPC request failed with status 404'],
		['a non-200 success status as a failure', reply(204, null), 'IPC request failed with status 204']
	])('rejects with %s', async (_name, stub, expected) => {
		const { ipc } = loadBootstrap(stub);
		await expect(ipc.invoke('x', {})).rejects.toEqual(expected);
	});

	it('rejects with a string when a JSON reply does not parse', async () => {
		const { ipc } = loadBootstrap(reply(200, '{oops', 'application/json'));
		const reason = await ipc.invoke('x', {}).catch((e: unknown) => e);
		expect(typeof reason).toBe('string');
		expect(reason).toMatch(/JSON/);
	});

	it('rejects with the message of a failed fetch as a string', async () => {
		const { ipc } = loadBootstrap(async () => {
			throw new TypeError('Load failed');
		});
		await expect(ipc.invoke('x', {})).rejects.toBe('Load failed');
	});
});

describe('callbacks and channels', () => {
	it('gives each callback its own id; a once callback runs one time', () => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const a = ipc.transformCallback((m) => seen.push(['a', m]), true);
		const b = ipc.transformCallback((m) => seen.push(['b', m]));
		expect(a).not.toBe(b);
		ipc.channel(a, 0, 1);
		ipc.channel(a, 1, 2);
		ipc.channel(b, 0, 3);
		ipc.unregisterCallback(b);
		ipc.channel(b, 1, 4);
		expect(seen).toEqual([
			['a', 1],
			['b', 3]
		]);
	});

	it.each<[string, number[]]>([
		['in order', [0, 1, 2, 3]],
		['reversed', [3, 2, 1, 0]],
		['shuffled', [2, 0, 3, 1]],
		['with duplicates and stale indexes', [1, 1, 0, 0, 2, 1, 3]]
	])('delivers messages %s strictly by index', (_name, arrival) => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const id = ipc.transformCallback((m) => seen.push(m));
		for (const index of arrival) ipc.channel(id, index, `m${index}`);
		expect(seen).toEqual(['m0', 'm1', 'm2', 'm3']);
	});

	it('holds back messages after a gap until the gap is filled', () => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const id = ipc.transformCallback((m) => seen.push(m));
		ipc.channel(id, 0, 'a');
		ipc.channel(id, 2, 'c');
		ipc.channel(id, 3, 'd');
		expect(seen).toEqual(['a']);
		ipc.channel(id, 1, 'b');
		expect(seen).toEqual(['a', 'b', 'c', 'd']);
	});

	it('keeps the order of each channel apart', () => {
		const { ipc } = loadBootstrap();
		const seen: string[] = [];
		const one = ipc.transformCallback((m) => seen.push(`one:${m}`));
		const two = ipc.transformCallback((m) => seen.push(`two:${m}`));
		ipc.channel(one, 1, 'b');
		ipc.channel(two, 0, 'x');
		ipc.channel(one, 0, 'a');
		expect(seen).toEqual(['two:x', 'one:a', 'one:b']);
	});

	it('goes on delivering after a handler throws, and reports the error to the page', async () => {
		const { win, ipc } = loadBootstrap();
		const errors: unknown[] = [];
		win.addEventListener('error', (e) => {
			errors.push((e as ErrorEvent).error?.message);
			e.preventDefault();
		});
		const seen: unknown[] = [];
		const id = ipc.transformCallback((m) => {
			seen.push(m);
			if (m === 'a') throw new Error('handler failed');
		});
		ipc.channel(id, 1, 'b');
		ipc.channel(id, 0, 'a');
		expect(seen).toEqual(['a', 'b']);
		await vi.waitFor(() => expect(errors).toEqual(['handler failed']));
	});
});

describe('events', () => {
	it('calls every listener of the event with the event name, its id and the payload', () => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const a = ipc.transformCallback((e) => seen.push(e));
		const b = ipc.transformCallback((e) => seen.push(e));
		const other = ipc.transformCallback((e) => seen.push(e));
		ipc.addListener('progress', a);
		ipc.addListener('progress', b);
		ipc.addListener('done', other);
		ipc.event('progress', { sent: 5 });
		expect(seen).toEqual([
			{ event: 'progress', id: a, payload: { sent: 5 } },
			{ event: 'progress', id: b, payload: { sent: 5 } }
		]);
	});

	it('stops calling a removed listener; removing twice reports false', () => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const a = ipc.transformCallback(() => seen.push('a'));
		const b = ipc.transformCallback(() => seen.push('b'));
		ipc.addListener('tick', a);
		ipc.addListener('tick', b);
		expect(ipc.removeListener('tick', a)).toBe(true);
		expect(ipc.removeListener('tick', a)).toBe(false);
		expect(ipc.removeListener('never', b)).toBe(false);
		ipc.event('tick', null);
		expect(seen).toEqual(['b']);
	});

	it('lets a listener remove another during delivery without skipping or repeating', () => {
		const { ipc } = loadBootstrap();
		const seen: string[] = [];
		const b = ipc.transformCallback(() => seen.push('b'));
		const a = ipc.transformCallback(() => {
			seen.push('a');
			ipc.removeListener('tick', a);
			ipc.removeListener('tick', b);
		});
		ipc.addListener('tick', a);
		ipc.addListener('tick', b);
		ipc.event('tick', null);
		ipc.event('tick', null);
		expect(seen).toEqual(['a', 'b']);
	});

	it('delivers an event nobody listens to to no callback, whatever its name', () => {
		const { ipc } = loadBootstrap();
		const seen: unknown[] = [];
		const listening = ipc.transformCallback((m) => seen.push(m));
		// A callback that is registered but listens to nothing, as a channel's is.
		ipc.transformCallback((m) => seen.push(m));
		ipc.addListener('tick', listening);
		ipc.addListener('gone', listening);
		ipc.removeListener('gone', listening);
		for (const name of ['nobody', 'gone', 'constructor', '__proto__', 'tick ', 'TICK', '']) ipc.event(name, { x: 1 });
		expect(seen).toEqual([]);
		// The callbacks themselves work: only the name chooses who hears.
		ipc.event('tick', 'heard');
		expect(seen).toEqual([{ event: 'tick', id: listening, payload: 'heard' }]);
	});
});

describe('convertFileSrc', () => {
	it.each([
		['/home/me/My Videos/ride #1.mp4', undefined, 'asset://localhost/%2Fhome%2Fme%2FMy%20Videos%2Fride%20%231.mp4'],
		['/tmp/a?b', 'stream', 'stream://localhost/%2Ftmp%2Fa%3Fb']
	])('maps %s (protocol %s)', (path, protocol, expected) => {
		const { ipc } = loadBootstrap();
		expect(ipc.convertFileSrc(path, protocol)).toBe(expected);
	});
});
