import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { emit, listen, once, unlisten, type HostEvent } from '$lib/host';
import {
	emitHostEvent,
	hostCalls,
	installHostDouble,
	listenerCount,
	mockCommand,
	uninstallHostDouble
} from './testing';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
});

describe('listen', () => {
	it('tells the host, then delivers each event with its name, listener id and payload', async () => {
		const seen: HostEvent<{ sent: number }>[] = [];
		await listen<{ sent: number }>('upload-progress', (e) => seen.push(e));
		const [call] = hostCalls('plugin:event|listen');
		expect(call!.args).toEqual({ event: 'upload-progress', target: { kind: 'Any' }, handler: expect.any(Number) });
		emitHostEvent('upload-progress', { sent: 1 });
		emitHostEvent('other-event', { sent: 99 });
		emitHostEvent('upload-progress', { sent: 2 });
		expect(seen).toEqual([
			{ event: 'upload-progress', id: call!.args.handler, payload: { sent: 1 } },
			{ event: 'upload-progress', id: call!.args.handler, payload: { sent: 2 } }
		]);
	});

	it('unlisten stops delivery and tells the host once, with the listener id', async () => {
		const seen: unknown[] = [];
		const stopA = await listen('tick', () => seen.push('a'));
		await listen('tick', () => seen.push('b'));
		expect(listenerCount('tick')).toBe(2);
		stopA();
		stopA();
		await expect.poll(() => listenerCount('tick')).toBe(1);
		emitHostEvent('tick');
		expect(seen).toEqual(['b']);
		const listened = hostCalls('plugin:event|listen')[0]!.args.handler;
		expect(hostCalls('plugin:event|unlisten').map((c) => c.args)).toEqual([{ event: 'tick', eventId: listened }]);
	});

	it('unlisten by event and id from inside the handler', async () => {
		const seen: unknown[] = [];
		await listen<number>('tick', (e) => {
			seen.push(e.payload);
			unlisten(e.event, e.id);
		});
		emitHostEvent('tick', 1);
		emitHostEvent('tick', 2);
		expect(seen).toEqual([1]);
		await expect.poll(() => listenerCount('tick')).toBe(0);
	});

	it('rejects with the host error and keeps no local handler when the host refuses', async () => {
		const double = installHostDouble();
		double.mockCommand('plugin:event|listen', () => {
			throw 'Command plugin:event|listen not allowed by ACL';
		});
		const seen: unknown[] = [];
		await expect(listen('tick', () => seen.push(1))).rejects.toBe('Command plugin:event|listen not allowed by ACL');
		// Even if the host sent the event anyway, nothing on the page would run.
		double.runtime.event('tick', null);
		expect(seen).toEqual([]);
	});
});

describe('once', () => {
	it('delivers only the first event and unlistens at the host', async () => {
		const seen: unknown[] = [];
		await once<string>('deep-link', (e) => seen.push(e.payload));
		emitHostEvent('deep-link', 'velmora://a');
		emitHostEvent('deep-link', 'velmora://b');
		expect(seen).toEqual(['velmora://a']);
		await expect.poll(() => listenerCount('deep-link')).toBe(0);
		expect(hostCalls('plugin:event|unlisten')).toHaveLength(1);
	});

	it('handles an event that arrives before the host has answered the listen call', async () => {
		const double = installHostDouble();
		double.mockCommand('plugin:event|listen', (args: { handler: number }) => {
			// The host has started delivering; its answer is still on the way.
			double.runtime.event('ready', { early: true });
			double.runtime.event('ready', { early: 'again' });
			return args.handler;
		});
		const seen: unknown[] = [];
		await once('ready', (e) => seen.push(e.payload));
		expect(seen).toEqual([{ early: true }]);
		await expect.poll(() => hostCalls('plugin:event|unlisten')).toHaveLength(1);
	});
});

describe('emit', () => {
	it('sends the event to the host, which delivers it to this view when it listens', async () => {
		const seen: unknown[] = [];
		await listen('theme-changed', (e) => seen.push(e.payload));
		await emit('theme-changed', { mode: 'dark' });
		expect(hostCalls('plugin:event|emit')[0]!.args).toEqual({ event: 'theme-changed', payload: { mode: 'dark' } });
		expect(seen).toEqual([{ mode: 'dark' }]);
	});

	it('rejects when the host refuses the emit', async () => {
		mockCommand('plugin:event|emit', () => {
			throw 'Command plugin:event|emit not allowed by ACL';
		});
		await expect(emit('x', 1)).rejects.toBe('Command plugin:event|emit not allowed by ACL');
	});
});
