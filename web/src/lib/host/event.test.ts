import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { emit, listen, once, unlisten, type HostEvent } from '$lib/host';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble, type HostDouble } from './testing';

let double: HostDouble;
beforeEach(() => {
	double = installHostDouble();
});
/** What the host sends to the view, whether or not the page told it it listens. */
const hostSends = (event: string, payload: unknown = null) => double.runtime.event(event, payload);
const unlistened = () => hostCalls('plugin:event|unlisten').map((c) => c.args);
afterEach(() => {
	uninstallHostDouble();
});

describe('listen', () => {
	it('tells the host, then delivers each event with its name, listener id and payload', async () => {
		const seen: HostEvent<{ sent: number }>[] = [];
		await listen<{ sent: number }>('upload-progress', (e) => seen.push(e));
		const [call] = hostCalls('plugin:event|listen');
		expect(call!.args).toEqual({ event: 'upload-progress', target: { kind: 'Any' }, handler: expect.any(Number) });
		hostSends('upload-progress', { sent: 1 });
		hostSends('other-event', { sent: 99 });
		hostSends('upload-progress', { sent: 2 });
		expect(seen).toEqual([
			{ event: 'upload-progress', id: call!.args.handler, payload: { sent: 1 } },
			{ event: 'upload-progress', id: call!.args.handler, payload: { sent: 2 } }
		]);
	});

	it('unlisten stops delivery and tells the host once, with the listener id', async () => {
		const seen: unknown[] = [];
		const stopA = await listen('tick', () => seen.push('a'));
		await listen('tick', () => seen.push('b'));
		expect(hostCalls('plugin:event|listen')).toHaveLength(2);
		stopA();
		stopA();
		hostSends('tick');
		expect(seen).toEqual(['b']);
		const listened = hostCalls('plugin:event|listen')[0]!.args.handler;
		await expect.poll(unlistened).toEqual([{ event: 'tick', eventId: listened }]);
	});

	it('unlisten by event and id from inside the handler', async () => {
		const seen: unknown[] = [];
		await listen<number>('tick', (e) => {
			seen.push(e.payload);
			unlisten(e.event, e.id);
		});
		hostSends('tick', 1);
		hostSends('tick', 2);
		expect(seen).toEqual([1]);
		const listened = hostCalls('plugin:event|listen')[0]!.args.handler;
		await expect.poll(unlistened).toEqual([{ event: 'tick', eventId: listened }]);
	});

	it('rejects with the host error and keeps no local handler when the host refuses', async () => {
		double.mockCommand('plugin:event|listen', () => {
			throw 'Command plugin:event|listen not allowed by ACL';
		});
		const seen: unknown[] = [];
		await expect(listen('tick', () => seen.push(1))).rejects.toBe('Command plugin:event|listen not allowed by ACL');
		// Even if the host sent the event anyway, nothing on the page would run.
		hostSends('tick');
		expect(seen).toEqual([]);
	});
});

describe('once', () => {
	it('delivers only the first event and unlistens at the host', async () => {
		const seen: unknown[] = [];
		await once<string>('deep-link', (e) => seen.push(e.payload));
		hostSends('deep-link', 'velmora://a');
		hostSends('deep-link', 'velmora://b');
		expect(seen).toEqual(['velmora://a']);
		await expect.poll(unlistened).toHaveLength(1);
	});

	it('handles an event that arrives before the host has answered the listen call', async () => {
		double.mockCommand('plugin:event|listen', (args: { handler: number }) => {
			// The host has started delivering; its answer is still on the way.
			hostSends('ready', { early: true });
			hostSends('ready', { early: 'again' });
			return args.handler;
		});
		const seen: unknown[] = [];
		await once('ready', (e) => seen.push(e.payload));
		expect(seen).toEqual([{ early: true }]);
		await expect.poll(() => hostCalls('plugin:event|unlisten')).toHaveLength(1);
	});
});

describe('emit', () => {
	it('sends the event and its payload to the host and resolves with nothing', async () => {
		mockCommand('plugin:event|emit', () => 'ignored');
		await expect(emit('theme-changed', { mode: 'dark' })).resolves.toBeUndefined();
		await emit('ping');
		expect(hostCalls('plugin:event|emit').map((c) => c.args)).toEqual([
			{ event: 'theme-changed', payload: { mode: 'dark' } },
			{ event: 'ping' }
		]);
	});
});
