import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import appHtml from '../../app.html?raw';
import { LOGO_EYE, LOGO_LINE_END, LOGO_OUTLINE, LOGO_ROWS } from './brand/logo-artwork';
import VelmoraLogo from './brand/VelmoraLogo.svelte';
import ScrollingText from './ScrollingText.svelte';
import { overflowDistance, scrollDurationSeconds } from './scrolling-text';
import { itemMatches, normalizeSearchText } from './ui/select';
import SearchableSelect from './test-fixtures/SearchableSelect.svelte';
import { setKeepScreenOn } from '$lib/utils/keep-screen-on';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from '$lib/host/testing';
import { createRawSnippet } from 'svelte';

let mounted: Record<string, unknown>[] = [];

// jsdom has no pointer capture; the kit's select asks for it.
Object.assign(Element.prototype, {
	hasPointerCapture: () => false,
	setPointerCapture: () => {},
	releasePointerCapture: () => {}
});

function render<P extends Record<string, unknown>>(component: any, props: P) {
	const target = document.createElement('div');
	document.body.append(target);
	const instance = mount(component, { target, props });
	mounted.push(instance);
	flushSync();
	return target;
}

afterEach(() => {
	for (const instance of mounted) unmount(instance);
	mounted = [];
	document.body.replaceChildren();
});

describe('the logo', () => {
	it('draws the artwork of the boot splash, without its animation classes', () => {
		const svg = render(VelmoraLogo, { className: 'size-16' }).querySelector('svg')!;
		expect(svg.getAttribute('viewBox')).toBe('0 0 512 512');
		expect(svg.getAttribute('class')).toContain('size-16');
		expect(svg.querySelector('[class*="vl-"]')).toBeNull();

		const splash = new DOMParser().parseFromString(appHtml, 'text/html').querySelector('#app-splash svg')!;
		expect(splash.querySelector('.vl-body')!.getAttribute('d')).toBe(LOGO_OUTLINE);
		const eye = splash.querySelector('.vl-eye')!;
		expect([eye.getAttribute('cx'), eye.getAttribute('cy'), eye.getAttribute('r')]).toEqual(
			[LOGO_EYE.cx, LOGO_EYE.cy, LOGO_EYE.r].map(String)
		);
		LOGO_ROWS.forEach((row, i) => {
			expect(splash.querySelector(`.vl-dot-${i + 1}`)!.getAttribute('cx')).toBe(String(row.dot));
			expect(splash.querySelector(`.vl-line-${i + 1}`)!.getAttribute('d')).toBe(`M${row.x1} ${row.y}H${LOGO_LINE_END}`);
		});
		// The same shapes, drawn by the component.
		expect(svg.querySelector('path')!.getAttribute('d')).toBe(LOGO_OUTLINE);
		expect(svg.querySelectorAll('circle')).toHaveLength(5);
	});
});

describe('ScrollingText', () => {
	it.each([
		[100, 100, 0, 8],
		[148, 100, 48, 8],
		[340.2, 100, 241, ((241 / 24) * 2) / 0.7],
		[240 + 100, 100, 240, 28.571428571428573]
	])('content %d px in a %d px box pans %d px over %d s', (content, box, distance, seconds) => {
		expect(overflowDistance(content, box)).toBe(distance);
		expect(scrollDurationSeconds(distance)).toBeCloseTo(seconds, 6);
	});

	function widths(outer: number, inner: () => number) {
		vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
			return this.classList.contains('scrolling-text') ? outer : 0;
		});
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
			const width = this.classList.contains('scrolling-text-content') ? inner() : outer;
			return { width, height: 20, top: 0, left: 0, right: width, bottom: 20, x: 0, y: 0, toJSON() {} } as DOMRect;
		});
	}

	const text = (value: string) => createRawSnippet(() => ({ render: () => `<span>${value}</span>` }));

	it('shows a text that fits without title or animation, and re-measures when the text changes', async () => {
		let innerWidth = 80;
		widths(100, () => innerWidth);
		const target = render(ScrollingText, { children: text('Storm') });
		const outer = target.querySelector<HTMLElement>('.scrolling-text')!;
		expect(outer.dataset.slot).toBe('scrolling-text');
		expect(outer.dataset.overflow).toBe('false');
		expect(outer.hasAttribute('title')).toBe(false);

		innerWidth = 148;
		target.querySelector('.scrolling-text-content span')!.textContent = 'Storm of the Northern Lights';
		await tick();
		await new Promise((resolve) => setTimeout(resolve, 0));
		flushSync();
		expect(outer.dataset.overflow).toBe('true');
		expect(outer.getAttribute('title')).toBe('Storm of the Northern Lights');
		expect(outer.style.getPropertyValue('--scroll-distance')).toBe('-48px');
		expect(outer.style.getPropertyValue('--scroll-duration')).toBe('8s');
	});

	it('prefers the given title and marks a disabled text', () => {
		widths(100, () => 400);
		const outer = render(ScrollingText, {
			children: text('Long'),
			title: 'Given',
			enabled: false
		}).querySelector<HTMLElement>('.scrolling-text')!;
		expect(outer.getAttribute('title')).toBe('Given');
		expect(outer.dataset.enabled).toBe('false');
	});
});

describe('select search', () => {
	it.each([
		['', 'anything', true],
		['ake', 'Åke', true],
		['  AKE ', 'Åke', true],
		['éle', 'Elena', true],
		['zz', 'Åke', false],
		['bay', 'Brown', false]
	])('query %j against %j -> %s', (query, label, shown) => {
		expect(itemMatches(normalizeSearchText(query), label)).toBe(shown);
	});

	it('matches on the value as well as the label', () => {
		expect(itemMatches('h-42', 'Storm', undefined, 'h-42')).toBe(true);
	});

	const names = (count: number) =>
		['Åke', 'Bella', 'Comet', 'Dancer', 'Echo'].slice(0, count).map((label, i) => ({ value: `h${i}`, label }));

	async function open(count: number) {
		const target = render(SearchableSelect, { options: names(count) });
		await tick();
		flushSync();
		return target;
	}

	const search = () => document.querySelector<HTMLInputElement>('[data-slot="select-search"] input');
	const shownItems = () =>
		[...document.querySelectorAll<HTMLElement>('[data-slot="select-item"]')].filter(
			(el) => !el.classList.contains('hidden')
		);

	it('shows the search box only for more than three items', async () => {
		await open(3);
		expect(document.querySelectorAll('[data-slot="select-item"]')).toHaveLength(3);
		expect(search()).toBeNull();
		document.body.replaceChildren();
		for (const instance of mounted) unmount(instance);
		mounted = [];

		await open(4);
		expect(search()).not.toBeNull();
		expect(search()!.placeholder).toBe('Search...');
		expect(search()!.getAttribute('aria-label')).toBe('Search...');
	});

	it('hides and disables what does not match, and says when nothing does', async () => {
		await open(5);
		const input = search()!;
		input.value = 'ake';
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(shownItems().map((el) => el.textContent!.trim())).toEqual(['Åke']);
		const hidden = document.querySelector<HTMLElement>('[data-slot="select-item"].hidden')!;
		expect(hidden.hasAttribute('data-disabled')).toBe(true);
		expect(document.querySelector('[data-slot="select-no-matches"]')).toBeNull();

		input.value = 'zz';
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(shownItems()).toHaveLength(0);
		expect(document.querySelector('[data-slot="select-no-matches"]')!.textContent!.trim()).toBe('No matches');
	});

	it('keeps typed letters in the box and passes the select keys on', async () => {
		await open(5);
		const input = search()!;
		const outside = vi.fn();
		document.querySelector('[data-slot="select-content"]')!.addEventListener('keydown', outside);
		for (const key of ['a', 'b', ' ']) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
		expect(outside).not.toHaveBeenCalled();
		for (const key of ['ArrowDown', 'ArrowUp', 'Enter', 'Tab', 'Escape'])
			input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
		expect(outside.mock.calls.map(([event]) => event.key)).toEqual(['ArrowDown', 'ArrowUp', 'Enter', 'Tab', 'Escape']);
	});

	it('chooses the highlighted option with Enter from the search box; letters do not move the highlight', async () => {
		const target = render(SearchableSelect, { options: names(5) });
		await tick();
		const input = search()!;
		const highlighted = () =>
			document.querySelector('[data-slot="select-item"][data-highlighted]')?.textContent?.trim();
		input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
		flushSync();
		const before = highlighted();
		expect(before).toBeDefined();
		input.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', bubbles: true }));
		flushSync();
		expect(highlighted()).toBe(before);
		input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		flushSync();
		await tick();
		expect(target.querySelector('[data-testid="trigger"]')!.textContent).toBe(
			names(5).find((n) => n.label === before)!.value
		);
	});
});

describe('setKeepScreenOn', () => {
	afterEach(() => uninstallHostDouble());

	it('resolves at once on the desktop without calling the host', async () => {
		installHostDouble();
		// A host that never answers: a call would leave the promise pending.
		mockCommand('set_keep_screen_on', () => new Promise(() => {}));
		let settled = 0;
		for (const enabled of [true, false]) void setKeepScreenOn(enabled).then(() => settled++);
		await Promise.resolve();
		await Promise.resolve();
		expect(settled).toBe(2);
		expect(hostCalls()).toEqual([]);
	});
});
