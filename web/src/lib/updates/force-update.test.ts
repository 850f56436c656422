import { beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '$lib/config';
import { resetPlatformInfoForTests } from '$lib/api/platform';
import { useFakeBackend } from '../../../tests/fake-backend';
import { forceUpdateStore } from './force-update.svelte';

const backend = useFakeBackend();
const HEALTH = `${new URL(API_BASE).pathname}/health`;

beforeEach(() => {
	resetPlatformInfoForTests();
	forceUpdateStore.resetForTests();
	backend.host.mockCommand('plugin:os|platform', () => 'linux');
	backend.host.mockCommand('plugin:os|version', () => '12');
	vi.spyOn(console, 'debug').mockImplementation(() => {});
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('forceUpdateStore.check against the back end', () => {
	it.each([
		['1.4.2', { minClientVersion: '1.5.0' }, true, '1.5.0'],
		['1.5.0', { minClientVersion: '1.5' }, false, '1.5'],
		['1.4.10', { minClientVersion: '1.4.9' }, false, '1.4.9'],
		['1.4.2', { status: 'ok' }, false, '0.0.0']
	])('version %s with health %j: required %s', async (version, health, required, min) => {
		backend.host.mockCommand('plugin:app|version', () => version);
		await backend.fake.script(HEALTH, { status: 200, body: health });
		await forceUpdateStore.check();
		expect(forceUpdateStore.updateRequired).toBe(required);
		expect(forceUpdateStore.minVersion).toBe(min);
		expect(forceUpdateStore.currentVersion).toBe(version);
		const [sent] = await backend.fake.requests(HEALTH);
		expect(sent.method).toBe('GET');
		expect(sent.headers.authorization).toBeUndefined();
	});

	it('blocks any minimum when the version cannot be read, and keeps its state when the health request fails', async () => {
		backend.host.mockCommand('plugin:app|version', () => {
			throw new Error('no app plugin');
		});
		await backend.fake.script(HEALTH, { status: 200, body: { minClientVersion: '0.0.1' } });
		await forceUpdateStore.check();
		expect(forceUpdateStore.currentVersion).toBe('0.0.0');
		expect(forceUpdateStore.updateRequired).toBe(true);

		backend.host.mockCommand('plugin:app|version', () => '9.0.0');
		await backend.fake.script(HEALTH, { status: 503, body: { error: 'down' } });
		await forceUpdateStore.check();
		expect(forceUpdateStore.updateRequired).toBe(true);
		expect(forceUpdateStore.minVersion).toBe('0.0.1');
	});
});
