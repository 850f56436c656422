import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));

import { emitHostEvent, installHostDouble, listenerCount, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { WEBSITE_HOST } from '$lib/settings/website';
import DeepLinkListener from './DeepLinkListener.svelte';
import { deepLinkTarget } from './routing';

const TOKEN = 'a'.repeat(32) + 'B0c1D2e3F4a5b6c7d8e9f0A1B2C3D4E5'.slice(0, 32);
const OTHER = '0123456789abcdef'.repeat(4);
const VIEWER = `/shared-analysis?token=${TOKEN}`;
const site = `https://${WEBSITE_HOST}`;

describe('deepLinkTarget', () => {
	it.each([
		[`velmora://shared-analysis?token=${TOKEN}`, VIEWER],
		[`velmora://shared-analysis/?token=${TOKEN}&from=mail`, VIEWER],
		[`velmora://shared-analysis?token=${TOKEN.slice(1)}`, null],
		[`velmora://shared-analysis?token=${TOKEN}0`, null],
		[`velmora://shared-analysis?token=${TOKEN.slice(1)}g`, null],
		['velmora://shared-analysis', null],
		[`velmora://transfer-horse?token=${TOKEN}`, null],
		[`velmora://auth/callback?code=1`, null],
		[`${site}/shared-analysis?token=${TOKEN}`, VIEWER],
		[`${site}/shared-analysis/?token=${TOKEN}`, VIEWER],
		[`${site}/de/shared-analysis/#token=${TOKEN}`, VIEWER],
		[`${site}/de/shared-analysis?token=${OTHER}#token=${TOKEN}`, VIEWER],
		[`${site}/de/shared-analysis?token=${TOKEN}#token=nope`, null],
		[`${site}/deu/shared-analysis?token=${TOKEN}`, null],
		[`${site}/DE/shared-analysis?token=${TOKEN}`, null],
		[`${site}/faqs?token=${TOKEN}`, null],
		[`${site}/transfer-horse?token=${TOKEN}`, null],
		[`http://${WEBSITE_HOST}/shared-analysis?token=${TOKEN}`, null],
		[`https://evil.example/shared-analysis?token=${TOKEN}`, null],
		[`https://${WEBSITE_HOST}.evil.example/shared-analysis?token=${TOKEN}`, null],
		[`javascript:alert(1)//shared-analysis?token=${TOKEN}`, null],
		['not a url', null],
		['', null],
		[42, null]
	])('%s -> %s', (link, target) => {
		expect(deepLinkTarget(link)).toBe(target);
	});

	it('encodes the token into the viewer address', () => {
		expect(deepLinkTarget(`velmora://shared-analysis?token=${OTHER}`)).toBe(`/shared-analysis?token=${OTHER}`);
	});
});

describe('DeepLinkListener', () => {
	let component: Record<string, unknown> | null = null;
	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	function render() {
		const target = document.createElement('div');
		document.body.append(target);
		component = mount(DeepLinkListener, { target });
		flushSync();
	}

	beforeEach(() => {
		installHostDouble();
		vi.spyOn(console, 'debug').mockImplementation(() => {});
	});

	afterEach(() => {
		if (component) unmount(component);
		component = null;
		uninstallHostDouble();
		goto.mockClear();
	});

	it('routes the start links in order, then every link event, the same link again too', async () => {
		mockCommand('plugin:deep-link|get_current', () => [`velmora://shared-analysis?token=${OTHER}`, 'velmora://b']);
		render();
		await settle();
		expect(goto.mock.calls).toEqual([[`/shared-analysis?token=${OTHER}`]]);

		emitHostEvent('deep-link', `velmora://shared-analysis?token=${OTHER}`);
		emitHostEvent('deep-link', `${site}/fr/shared-analysis#token=${TOKEN}`);
		emitHostEvent('deep-link', 'https://elsewhere.example/');
		await settle();
		expect(goto.mock.calls.slice(1)).toEqual([[`/shared-analysis?token=${OTHER}`], [VIEWER]]);

		unmount(component!);
		component = null;
		await settle();
		expect(listenerCount('deep-link')).toBe(0);
	});

	it('ignores a failed start-link request and listens to the window event when the host cannot be listened to', async () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		mockCommand('plugin:deep-link|get_current', () => {
			throw new Error('no plugin');
		});
		mockCommand('plugin:event|listen', () => {
			throw new Error('events unavailable');
		});
		render();
		await settle();
		expect(error).toHaveBeenCalledWith('Failed to set up deep link listener:', 'events unavailable');
		window.dispatchEvent(new CustomEvent('deep-link', { detail: `velmora://shared-analysis?token=${TOKEN}` }));
		expect(goto.mock.calls).toEqual([[VIEWER]]);

		unmount(component!);
		component = null;
		window.dispatchEvent(new CustomEvent('deep-link', { detail: `velmora://shared-analysis?token=${TOKEN}` }));
		expect(goto).toHaveBeenCalledTimes(1);
	});
});
