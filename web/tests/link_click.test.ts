// The link-click script the host injects into every page, run in a fresh
// document as in the app.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';

const script = readFileSync(resolve(import.meta.dirname, '../../src/plugins/opener/link_click.js'), 'utf8');

type Invoke = (cmd: string, args: unknown) => Promise<unknown>;

function page(body: string, options: { withoutBody?: boolean } = {}) {
	const dom = new JSDOM(`<!doctype html><html><head></head><body>${body}</body></html>`, {
		url: 'app://localhost/app',
		runScripts: 'outside-only',
		// Unhandled clicks would log jsdom's "navigation not implemented".
		virtualConsole: new VirtualConsole()
	});
	const { window } = dom;
	const invoke = vi.fn<Invoke>(() => Promise.resolve(null));
	(window as unknown as { __VELMORA_IPC__: { invoke: Invoke } }).__VELMORA_IPC__ = { invoke };
	if (options.withoutBody) window.document.body.remove();
	window.eval(script);
	return { window, invoke };
}

function click(window: JSDOM['window'], selector: string, init: MouseEventInit = {}) {
	const event = new window.MouseEvent('click', { bubbles: true, cancelable: true, ...init });
	window.document.querySelector(selector)!.dispatchEvent(event);
	return event;
}

type Opened = ['plugin:opener|open_url', { url: string }] | null;

describe('link clicks', () => {
	it.each<{ name: string; link: string; init?: MouseEventInit; opened: Opened }>([
		{
			name: 'blank https link: opener',
			link: '<a target="_blank" href="https://example.com/a">x</a>',
			opened: ['plugin:opener|open_url', { url: 'https://example.com/a' }]
		},
		{
			name: 'blank http link: opener',
			link: '<a target="_blank" href="http://example.com/">x</a>',
			opened: ['plugin:opener|open_url', { url: 'http://example.com/' }]
		},
		{
			name: 'blank mailto link: opener',
			link: '<a target="_blank" href="mailto:help@example.com">x</a>',
			opened: ['plugin:opener|open_url', { url: 'mailto:help@example.com' }]
		},
		{
			name: 'blank tel link: opener',
			link: '<a target="_blank" href="tel:+4912345">x</a>',
			opened: ['plugin:opener|open_url', { url: 'tel:+4912345' }]
		},
		{
			name: 'blank link with Ctrl: opened once',
			link: '<a target="_blank" href="https://example.com/">x</a>',
			init: { ctrlKey: true },
			opened: ['plugin:opener|open_url', { url: 'https://example.com/' }]
		},
		{
			name: 'blank link with Alt: a new-window link ignores modifiers',
			link: '<a target="_blank" href="https://example.com/">x</a>',
			init: { altKey: true },
			opened: ['plugin:opener|open_url', { url: 'https://example.com/' }]
		},
		{
			name: 'blank link to a page route: left to the page',
			link: '<a target="_blank" href="/app/horses">x</a>',
			opened: null
		},
		{
			name: 'blank ftp link: left to the page',
			link: '<a target="_blank" href="ftp://example.com/">x</a>',
			opened: null
		},
		{
			name: 'Ctrl-click on a plain link: opener',
			link: '<a href="https://example.com/b">x</a>',
			init: { ctrlKey: true },
			opened: ['plugin:opener|open_url', { url: 'https://example.com/b' }]
		},
		{
			name: 'Shift-click on a plain link: opener',
			link: '<a href="mailto:a@example.com">x</a>',
			init: { shiftKey: true },
			opened: ['plugin:opener|open_url', { url: 'mailto:a@example.com' }]
		},
		{
			name: 'Ctrl-click on text inside a link: opener',
			link: '<a href="https://example.com/c"><span data-hit>x</span></a>',
			init: { ctrlKey: true },
			opened: ['plugin:opener|open_url', { url: 'https://example.com/c' }]
		},
		{
			name: 'plain click on a plain link: left to the page',
			link: '<a href="https://example.com/">x</a>',
			opened: null
		},
		{
			name: 'Ctrl+Alt: ignored',
			link: '<a href="https://example.com/">x</a>',
			init: { ctrlKey: true, altKey: true },
			opened: null
		},
		{
			name: 'Ctrl+Meta: ignored',
			link: '<a href="https://example.com/">x</a>',
			init: { ctrlKey: true, metaKey: true },
			opened: null
		},
		{
			name: 'Ctrl with another button: ignored',
			link: '<a href="https://example.com/">x</a>',
			init: { ctrlKey: true, button: 1 },
			opened: null
		},
		{
			name: 'Ctrl-click on a page route: left to the page',
			link: '<a href="/app/horses">x</a>',
			init: { ctrlKey: true },
			opened: null
		},
		{ name: 'Ctrl-click outside any link: nothing', link: '<p>x</p>', init: { ctrlKey: true }, opened: null }
	])('$name', ({ link, init, opened }) => {
		const { window, invoke } = page(link);
		// The element marked data-hit, else the case's top element.
		const event = click(window, window.document.querySelector('[data-hit]') ? '[data-hit]' : 'body > *', init);
		expect(event.defaultPrevented).toBe(opened !== null);
		expect(invoke.mock.calls).toEqual(opened ? [opened] : []);
	});

	it('leaves a click the page already cancelled to the page', () => {
		const { window, invoke } = page('<a href="https://example.com/">x</a>');
		window.document.querySelector('a')!.addEventListener('click', (e) => e.preventDefault());
		click(window, 'a', { ctrlKey: true });
		expect(invoke).not.toHaveBeenCalled();
	});

	it('works when injected before the body exists', () => {
		const { window, invoke } = page('', { withoutBody: true });
		const body = window.document.createElement('body');
		body.innerHTML = '<a target="_blank" href="https://example.com/late">x</a>';
		window.document.documentElement.append(body);
		window.document.dispatchEvent(new window.Event('DOMContentLoaded'));
		expect(click(window, 'a').defaultPrevented).toBe(true);
		expect(invoke.mock.calls).toEqual([['plugin:opener|open_url', { url: 'https://example.com/late' }]]);
	});

	it('a failing host call is reported, not thrown into the page', async () => {
		const { window, invoke } = page('<a target="_blank" href="https://example.com/">x</a>');
		invoke.mockImplementation(() => Promise.reject(new Error('Command plugin:opener|open_url not allowed by ACL')));
		const logged = vi.spyOn(window.console, 'error').mockImplementation(() => {});
		click(window, 'a');
		await vi.waitFor(() => expect(logged).toHaveBeenCalledOnce());
	});
});
