import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Channel, convertFileSrc, invoke } from '$lib/host';
import { hostCalls, installHostDouble, mockCommand, sendChannelMessage, uninstallHostDouble } from './testing';
import { NO_HOST_TEXT, type VelmoraIpc } from './runtime';

describe('with the test double', () => {
	beforeEach(() => {
		installHostDouble();
	});
	afterEach(() => {
		uninstallHostDouble();
	});

	it('passes JSON arguments and answers with the JSON reply', async () => {
		mockCommand('trim_video', (args: { input: string; start: number }) => ({
			output: `${args.input}.trimmed`,
			start: args.start
		}));
		const result = await invoke<{ output: string; start: number }>('trim_video', { input: '/v.mp4', start: 1.5 });
		expect(result).toEqual({ output: '/v.mp4.trimmed', start: 1.5 });
		expect(hostCalls('trim_video')[0]).toMatchObject({
			args: { input: '/v.mp4', start: 1.5 },
			headers: { 'content-type': 'application/json', 'x-velmora-invoke': '1' }
		});
	});

	it('answers null for a command that returns nothing', async () => {
		mockCommand('keep_screen_on', () => undefined);
		await expect(invoke('keep_screen_on')).resolves.toBeNull();
		expect(hostCalls('keep_screen_on')[0]!.args).toEqual({});
	});

	it('sends raw bytes with their side arguments and gets raw bytes back', async () => {
		mockCommand('echo_bytes', (args: { tag: string }, call) => {
			const bytes = call.bytes!;
			return new Uint8Array([...bytes].reverse().concat(args.tag.length));
		});
		const reply = await invoke<ArrayBuffer>('echo_bytes', new Uint8Array([1, 2, 3]), { args: { tag: 'ab' } });
		expect(reply).toBeInstanceOf(ArrayBuffer);
		expect([...new Uint8Array(reply)]).toEqual([3, 2, 1, 2]);
		expect(hostCalls('echo_bytes')[0]!.headers['content-type']).toBe('application/octet-stream');
	});

	it.each<[string, () => unknown, unknown]>([
		[
			'a thrown string as it is',
			() => {
				throw 'Command x not allowed by ACL';
			},
			'Command x not allowed by ACL'
		],
		['a rejected object as the same object', () => Promise.reject({ code: 'E_BUSY' }), { code: 'E_BUSY' }]
	])('rejects with %s', async (_name, handler, expected) => {
		mockCommand('x', handler);
		await expect(invoke('x')).rejects.toEqual(expected);
	});

	it('serialises a Channel inside the arguments as its id', async () => {
		mockCommand('validate_video_frames', () => null);
		const channel = new Channel<number>();
		await invoke('validate_video_frames', { path: '/v.mp4', onProgress: channel, nested: { list: [channel] } });
		expect(hostCalls('validate_video_frames')[0]!.args).toEqual({
			path: '/v.mp4',
			onProgress: { __velmoraChannel: channel.id },
			nested: { list: [{ __velmoraChannel: channel.id }] }
		});
		expect(new Channel().id).not.toBe(channel.id);
	});

	it('delivers channel messages in index order while the command runs, whatever the arrival order', async () => {
		let finish!: () => void;
		mockCommand('validate_video_frames', (args: { onProgress: { __velmoraChannel: number } }) => {
			const ref = args.onProgress;
			for (const i of [2, 0, 4, 1, 3]) sendChannelMessage(ref, { step: i }, i);
			return new Promise<string>((resolve) => (finish = () => resolve('ok')));
		});
		const seen: number[] = [];
		const channel = new Channel<{ step: number }>((m) => seen.push(m.step));
		const call = invoke<string>('validate_video_frames', { onProgress: channel });
		await expect.poll(() => seen).toEqual([0, 1, 2, 3, 4]);
		sendChannelMessage(channel, { step: 5 });
		expect(seen).toEqual([0, 1, 2, 3, 4, 5]);
		finish();
		await expect(call).resolves.toBe('ok');
	});

	it('keeps messages that come before onmessage is set, and hands them over in order', () => {
		const channel = new Channel<string>();
		sendChannelMessage(channel, 'b', 1);
		sendChannelMessage(channel, 'a', 0);
		const seen: string[] = [];
		channel.onmessage = (m) => seen.push(m);
		sendChannelMessage(channel, 'c');
		expect(seen).toEqual(['a', 'b', 'c']);
	});

	it('maps a file path to an asset URL', () => {
		expect(convertFileSrc('/data/clip 1.mp4')).toBe('asset://localhost/%2Fdata%2Fclip%201.mp4');
	});
});

describe('choice of transport', () => {
	afterEach(() => {
		uninstallHostDouble();
		delete window.__VELMORA_IPC__;
	});

	it('fails every call with a clear text when there is no host and no double', async () => {
		await expect(invoke('anything')).rejects.toBe(NO_HOST_TEXT);
		expect(() => new Channel()).toThrow(NO_HOST_TEXT);
		expect(() => convertFileSrc('/a')).toThrow(NO_HOST_TEXT);
	});

	it("prefers the host's own runtime over an installed double", async () => {
		installHostDouble();
		mockCommand('who', () => 'double');
		const hostRuntime = { invoke: async () => 'host' } as unknown as VelmoraIpc;
		window.__VELMORA_IPC__ = hostRuntime;
		await expect(invoke('who')).resolves.toBe('host');
		delete window.__VELMORA_IPC__;
		await expect(invoke('who')).resolves.toBe('double');
	});
});
