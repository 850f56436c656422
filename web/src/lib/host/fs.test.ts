import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BaseDirectory, create, readFile, readTextFileLines, writeFile, writeTextFile } from './fs';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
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

	it('passes the host refusal through unchanged', async () => {
		mockCommand('plugin:fs|write_text_file', () => {
			throw 'forbidden path: /etc/passwd';
		});
		await expect(writeTextFile('/etc/passwd', 'x')).rejects.toBe('forbidden path: /etc/passwd');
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
