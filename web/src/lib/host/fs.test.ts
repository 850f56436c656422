import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	BaseDirectory,
	create,
	planPieces,
	readFile,
	readInPieces,
	readTextFileLines,
	READ_PIECE_BYTES,
	writeFile,
	writeTextFile,
	type Piece
} from './fs';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
	vi.unstubAllGlobals();
});

describe('fs', () => {
	it('sends file bytes raw with the path beside them, and reads raw bytes back', async () => {
		const stored = new Map<string, Uint8Array>();
		mockCommand('plugin:fs|write_file', (args, call) => {
			stored.set(args.path, call.bytes!);
			return null;
		});
		mockCommand('plugin:fs|read_file', (args) => stored.get(args.path)!);
		const bytes = new Uint8Array([0, 255, 7, 128]);
		await writeFile('clip.bin', bytes, { baseDir: BaseDirectory.AppCache, append: true });
		const [call] = hostCalls('plugin:fs|write_file');
		expect(call!.headers['content-type']).toBe('application/octet-stream');
		expect(call!.args).toEqual({ path: 'clip.bin', options: { baseDir: 'AppCache', append: true } });
		const back = await readFile('clip.bin');
		expect(back).toBeInstanceOf(Uint8Array);
		expect(Array.from(back)).toEqual([0, 255, 7, 128]);
	});

	it('sends text with its path and options as JSON', async () => {
		mockCommand('plugin:fs|write_text_file', () => null);
		await expect(
			writeTextFile('notes.txt', 'ä', { baseDir: BaseDirectory.AppData, createNew: true })
		).resolves.toBeUndefined();
		expect(hostCalls('plugin:fs|write_text_file')[0]!.args).toEqual({
			path: 'notes.txt',
			data: 'ä',
			options: { baseDir: 'AppData', createNew: true }
		});
	});

	it('reads lines until the host answers null, then stops asking', async () => {
		const lines = ['first', '', 'last'];
		mockCommand('plugin:fs|read_text_file_lines', () => 7);
		mockCommand('plugin:fs|read_text_file_lines_next', (args) => {
			expect(args).toEqual({ rid: 7 });
			return lines.shift() ?? null;
		});
		const seen: string[] = [];
		for await (const line of await readTextFileLines('log.txt', { baseDir: BaseDirectory.AppLog })) seen.push(line);
		expect(seen).toEqual(['first', '', 'last']);
		expect(hostCalls('plugin:fs|read_text_file_lines_next')).toHaveLength(4);
	});

	it('writes through a handle with raw bytes and closes it as a resource', async () => {
		mockCommand('plugin:fs|create', () => 3);
		mockCommand('plugin:fs|write', (args, call) => {
			expect(args).toEqual({ rid: 3 });
			return call.bytes!.length;
		});
		mockCommand('plugin:resources|close', () => null);
		const file = await create('out.log', { baseDir: BaseDirectory.AppLog });
		expect(await file.write(new TextEncoder().encode('hello'))).toBe(5);
		await file.close();
		expect(hostCalls('plugin:resources|close')[0]!.args).toEqual({ rid: 3 });
	});
});

const MiB = 1024 * 1024;

/** Bytes that differ from one offset to the next, so a piece in the wrong place shows. */
function pattern(size: number): Uint8Array {
	const out = new Uint8Array(size);
	for (let i = 0; i < size; i++) out[i] = (i * 7 + (i >> 8)) & 0xff;
	return out;
}

/** Megabytes compared at once; element by element they would take minutes. */
function expectSameBytes(actual: Uint8Array, expected: Uint8Array): void {
	expect(actual).toBeInstanceOf(Uint8Array);
	expect(actual.length).toBe(expected.length);
	expect(Buffer.compare(actual, expected)).toBe(0);
}

describe('reading in pieces', () => {
	it.each([
		[0, []],
		[1, [[0, 1]]],
		[8 * MiB - 1, [[0, 8 * MiB - 1]]],
		[8 * MiB, [[0, 8 * MiB]]],
		[
			8 * MiB + 1,
			[
				[0, 8 * MiB],
				[8 * MiB, 8 * MiB + 1]
			]
		],
		[
			24 * MiB,
			[
				[0, 8 * MiB],
				[8 * MiB, 16 * MiB],
				[16 * MiB, 24 * MiB]
			]
		]
	])('plans %i bytes as %j', (size, ranges) => {
		expect(planPieces(size).map((p) => [p.start, p.end])).toEqual(ranges);
	});

	it('puts each piece at its offset when they finish out of order, with no more in flight than asked', async () => {
		const file = pattern(1000);
		const inFlight: { start: number; finish: () => void }[] = [];
		let most = 0;
		const read = ({ start, end }: Piece) =>
			new Promise<ArrayBuffer>((resolve) => {
				inFlight.push({ start, finish: () => resolve(file.slice(start, end).buffer) });
				most = Math.max(most, inFlight.length);
			});
		const out = readInPieces(file.length, read, { pieceBytes: 100, inFlight: 3 });
		// Each round ends the latest piece once as many are in flight as may be: later pieces finish first.
		for (let left = 10; left > 0; left--) {
			await vi.waitFor(() => expect(inFlight).toHaveLength(Math.min(3, left)));
			inFlight
				.sort((a, b) => a.start - b.start)
				.pop()!
				.finish();
		}
		expect(await out).toEqual(file);
		expect(most).toBe(3);
	});

	it('rejects the whole read when one piece fails, and aborts the others', async () => {
		const signals: AbortSignal[] = [];
		const read = async ({ start, end }: Piece, signal: AbortSignal) => {
			signals.push(signal);
			if (start === 200) throw new Error('piece 3 failed');
			// A piece after the failing one is still out when it fails, and ends only by the abort.
			if (start > 200) await new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
			return new Uint8Array(end - start);
		};
		await expect(readInPieces(1000, read, { pieceBytes: 100, inFlight: 2 })).rejects.toThrow('piece 3 failed');
		expect(signals.length).toBe(4);
		expect(signals.every((s) => s.aborted)).toBe(true);
	});

	it('rejects a piece of another length than asked', async () => {
		const read = async ({ start, end }: Piece) => new Uint8Array(start === 100 ? end - start - 1 : end - start);
		await expect(readInPieces(300, read, { pieceBytes: 100 })).rejects.toThrow('read 99 bytes at 100 instead of 100');
	});
});

describe('readFile', () => {
	/** A file the host double serves through both the fs plugin and the asset scheme. */
	function serve(size: number, asset: (range: string) => Response | undefined = () => undefined) {
		const file = pattern(size);
		mockCommand('plugin:fs|stat', () => ({ isFile: true, size }));
		mockCommand('plugin:fs|read_file', () => file);
		mockCommand('plugin:path|resolve_directory', (args) => `/data/app/${args.path}`);
		const asked: string[] = [];
		vi.stubGlobal(
			'fetch',
			vi.fn(async (url: string, init: RequestInit) => {
				const range = new Headers(init.headers).get('Range')!;
				asked.push(`${url} ${range}`);
				const answer = asset(range);
				if (answer) return answer;
				const [, a, b] = /^bytes=(\d+)-(\d+)$/.exec(range)!.map(Number);
				return new Response(file.slice(a, b! + 1), {
					status: 206,
					headers: { 'Content-Range': `bytes ${a}-${b}/${size}` }
				});
			})
		);
		return { file, asked };
	}

	it('reads a file of up to one piece whole through the fs plugin', async () => {
		const { file, asked } = serve(READ_PIECE_BYTES);
		expectSameBytes(await readFile('/v/clip.mp4'), file);
		expect(asked).toEqual([]);
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(1);
	});

	it('reads a larger file in ranges of the asset URL of its absolute path', async () => {
		const size = 2 * READ_PIECE_BYTES + 5;
		const { file, asked } = serve(size);
		const out = await readFile('video-cache/clip.mp4', { baseDir: BaseDirectory.AppData });
		expectSameBytes(out, file);
		const url = 'asset://localhost/' + encodeURIComponent('/data/app/video-cache/clip.mp4');
		expect(asked.sort()).toEqual(
			[
				`bytes=0-${READ_PIECE_BYTES - 1}`,
				`bytes=${READ_PIECE_BYTES}-${2 * READ_PIECE_BYTES - 1}`,
				`bytes=${2 * READ_PIECE_BYTES}-${size - 1}`
			]
				.map((r) => `${url} ${r}`)
				.sort()
		);
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(0);
	});

	it.each([
		['refuses the path', () => new Response('not allowed', { status: 403 })],
		['answers the whole file', () => new Response(new Uint8Array(3), { status: 200 })],
		[
			'answers for another size (the file changed)',
			(r: string) => {
				const [a, b] = r.slice('bytes='.length).split('-').map(Number);
				return new Response(new Uint8Array(b! - a! + 1), {
					status: 206,
					headers: { 'Content-Range': `bytes ${a}-${b}/${READ_PIECE_BYTES + 2}` }
				});
			}
		]
	])('reads the file whole where the asset scheme %s', async (_, asset) => {
		const { file } = serve(READ_PIECE_BYTES + 1, asset);
		expectSameBytes(await readFile('/v/clip.mp4'), file);
		expect(hostCalls('plugin:fs|read_file')).toHaveLength(1);
	});

	it("keeps the fs plugin's error when the file cannot be read", async () => {
		mockCommand('plugin:fs|stat', () => {
			throw 'forbidden path: /etc/shadow';
		});
		mockCommand('plugin:fs|read_file', (args) => {
			throw `forbidden path: ${args.path}`;
		});
		await expect(readFile('/etc/shadow')).rejects.toBe('forbidden path: /etc/shadow');
	});
});
