import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { check, type DownloadEvent } from './updater';
import { hostCalls, installHostDouble, mockCommand, sendChannelMessage, uninstallHostDouble } from './testing';

describe('updater', () => {
	beforeEach(() => {
		installHostDouble();
	});
	afterEach(() => {
		uninstallHostDouble();
	});

	it('answers null when the host finds no newer release', async () => {
		mockCommand('plugin:updater|check', () => null);
		await expect(check({ timeout: 5000 })).resolves.toBeNull();
		expect(hostCalls('plugin:updater|check')[0]!.args).toEqual({ timeout: 5000 });
	});

	it('offers the release and relays download events in order', async () => {
		mockCommand('plugin:updater|check', () => ({
			rid: 3,
			currentVersion: '1.4.2',
			version: '1.5.0',
			date: '2026-12-01T10:00:00Z',
			body: null,
			rawJson: { version: '1.5.0' }
		}));
		mockCommand(
			'plugin:updater|download_and_install',
			(args: { rid: number; onEvent: { __velmoraChannel: number } }) => {
				sendChannelMessage(args.onEvent, { event: 'Started', data: { contentLength: 10 } });
				sendChannelMessage(args.onEvent, { event: 'Progress', data: { chunkLength: 4 } });
				sendChannelMessage(args.onEvent, { event: 'Progress', data: { chunkLength: 6 } });
				sendChannelMessage(args.onEvent, { event: 'Finished' });
				return null;
			}
		);
		const update = await check();
		expect(update).toMatchObject({ version: '1.5.0', currentVersion: '1.4.2', date: '2026-12-01T10:00:00Z' });
		expect(update!.body).toBeUndefined();
		const events: DownloadEvent[] = [];
		await update!.downloadAndInstall((e) => events.push(e));
		expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Progress', 'Finished']);
		expect(hostCalls('plugin:updater|download_and_install')[0]!.args.rid).toBe(3);
	});

	it('reads absent dates and notes as undefined and downloads by its id with a progress channel', async () => {
		mockCommand('plugin:updater|check', () => ({
			rid: 1,
			currentVersion: '1.4.2',
			version: '1.5.0',
			date: null,
			body: null,
			rawJson: {}
		}));
		mockCommand('plugin:updater|download', () => null);
		const update = await check();
		expect([update!.date, update!.body]).toEqual([undefined, undefined]);
		await expect(update!.download()).resolves.toBeUndefined();
		expect(hostCalls('plugin:updater|download')[0]!.args).toEqual({
			rid: 1,
			onEvent: { __velmoraChannel: expect.any(Number) }
		});
	});
});
