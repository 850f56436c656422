// The blocked-reason button and the reveal action in jsdom: boxes, scrolling
// and the reduced-motion preference are stood in for, since jsdom lays out nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import BlockedReasonButton, { REASON_SHOWN_MS } from './BlockedReasonButton.svelte';
import { reveal, revealElement, type RevealParams } from './reveal';

let reducedMotion = false;
let scrolled: { element: Element; options: ScrollIntoViewOptions }[] = [];
const mounted: Record<string, unknown>[] = [];

/** Gives the element a box in viewport coordinates (jsdom's window is 768 px high). */
function placeAt(element: Element, top: number, height = 40): void {
	element.getBoundingClientRect = () =>
		({ top, bottom: top + height, left: 0, right: 100, height, width: 100, x: 0, y: top }) as DOMRect;
}

function box(top: number, html = ''): HTMLElement {
	const element = document.createElement('div');
	element.innerHTML = html;
	document.body.append(element);
	placeAt(element, top);
	return element;
}

/** Lets the reveal's settle-and-frame wait pass. */
async function settle(): Promise<void> {
	await vi.advanceTimersByTimeAsync(20);
}

beforeEach(() => {
	vi.useFakeTimers();
	reducedMotion = false;
	scrolled = [];
	vi.stubGlobal('matchMedia', (query: string) => ({
		matches: query.includes('reduce') && reducedMotion,
		media: query
	}));
	Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
		scrolled.push({ element: this, options: options as ScrollIntoViewOptions });
	};
	// Svelte's fade runs on the Web Animations API, which jsdom lacks: an animation that ends at once.
	Element.prototype.animate = function () {
		const animation = {
			onfinish: null as null | (() => void),
			cancel() {},
			finished: Promise.resolve(),
			currentTime: 0,
			effect: null
		};
		setTimeout(() => animation.onfinish?.(), 0);
		return animation as unknown as Animation;
	};
});

afterEach(() => {
	for (const instance of mounted.splice(0)) unmount(instance);
	document.body.replaceChildren();
	vi.unstubAllGlobals();
	vi.useRealTimers();
});

describe('revealElement', () => {
	it.each([
		['scrolls an element below the fold smoothly and flashes it', 900, false, 'smooth'],
		['scrolls at once when reduced motion is preferred', 900, true, 'instant'],
		['scrolls an element above the top margin', 8, false, 'smooth'],
		['only flashes an element fully in view', 300, false, null]
	])('%s', async (_name, top, reduced, behavior) => {
		reducedMotion = reduced;
		const element = box(top);
		element.style.scrollMarginTop = '16px';
		void revealElement(element);
		expect(element.classList.contains('reveal-flash')).toBe(false);
		await settle();
		expect(element.hasAttribute('data-reveal')).toBe(true);
		expect(scrolled).toEqual(behavior ? [{ element, options: { block: 'end', inline: 'nearest', behavior } }] : []);
		expect(element.classList.contains('reveal-flash')).toBe(true);
		element.dispatchEvent(new Event('animationend'));
		expect(element.classList.contains('reveal-flash')).toBe(false);
	});

	it('narrows the visible band to a scrolling ancestor', async () => {
		const pane = box(100);
		Object.assign(pane.style, { overflowY: 'auto' });
		Object.defineProperty(pane, 'scrollHeight', { value: 1000 });
		Object.defineProperty(pane, 'clientHeight', { value: 200 });
		placeAt(pane, 100, 200);
		const inside = document.createElement('div');
		pane.append(inside);
		placeAt(inside, 350);
		void revealElement(inside, { tone: 'error', flash: false });
		await settle();
		expect(scrolled.map((s) => s.element)).toEqual([inside]);
		expect(inside.className).toBe('');
	});

	it('does nothing for an element that left the document meanwhile', async () => {
		const element = box(900);
		void revealElement(element);
		element.remove();
		await settle();
		expect(scrolled).toEqual([]);
		expect(element.hasAttribute('data-reveal')).toBe(false);
	});
});

describe('the reveal action', () => {
	const flashes = (element: HTMLElement) =>
		element.classList.contains('reveal-flash') || element.classList.contains('reveal-flash-error');

	it.each<[string, RevealParams | undefined, boolean]>([
		['reveals on creation without parameters', undefined, true],
		['reveals on creation with onMount', { on: 1, onMount: true }, true],
		['does not with onMount while when is false', { on: 1, onMount: true, when: false }, false],
		['does not on creation otherwise', { on: 1 }, false]
	])('%s', async (_name, params, revealed) => {
		const element = box(900);
		reveal(element, params);
		expect(element.hasAttribute('data-reveal')).toBe(true);
		await settle();
		expect(flashes(element)).toBe(revealed);
	});

	it('reveals when `on` changes, not for an equal value nor while `when` is false', async () => {
		const element = box(900);
		const action = reveal(element, { on: 'a' });
		action.update({ on: 'a' });
		await settle();
		expect(scrolled).toHaveLength(0);
		action.update({ on: 'b', when: false });
		await settle();
		expect(scrolled).toHaveLength(0);
		// `b` is remembered although nothing was shown, so only a new change reveals.
		action.update({ on: 'b' });
		await settle();
		expect(scrolled).toHaveLength(0);
		action.update({ on: 'c', tone: 'error' });
		await settle();
		expect(scrolled).toHaveLength(1);
		expect(element.classList.contains('reveal-flash-error')).toBe(true);
	});
});

describe('BlockedReasonButton', () => {
	function render(props: Record<string, unknown>) {
		const target = document.createElement('div');
		document.body.append(target);
		const children = createRawSnippet(() => ({ render: () => '<span>Analyze</span>' }));
		mounted.push(mount(BlockedReasonButton, { target, props: Object.assign(props, { children }) }));
		flushSync();
		return target.querySelector('button')!;
	}
	const bubble = () => document.querySelector('[role="status"]');

	it('calls onclick with the event while nothing blocks it', () => {
		const onclick = vi.fn();
		const button = render({ onclick, class: 'w-full' });
		button.click();
		expect(onclick).toHaveBeenCalledWith(expect.any(MouseEvent));
		expect(button.hasAttribute('data-blocked')).toBe(false);
		expect(button.className).toMatch(/\brelative\b.*\bw-full\b/);
		expect(bubble()).toBeNull();
	});

	it('while blocked, shows the reason instead for 3.5 s after the last click', async () => {
		const onclick = vi.fn();
		const button = render({ onclick, blockedReason: 'Choose a horse first' });
		expect(button.disabled).toBe(false);
		expect(button.getAttribute('data-blocked')).toBe('');
		button.click();
		flushSync();
		expect(onclick).not.toHaveBeenCalled();
		expect(bubble()!.textContent!.trim()).toBe('Choose a horse first');

		await vi.advanceTimersByTimeAsync(2_000);
		button.click();
		await vi.advanceTimersByTimeAsync(REASON_SHOWN_MS - 100);
		expect(bubble()).not.toBeNull();
		await vi.advanceTimersByTimeAsync(200);
		expect(bubble()).toBeNull();
	});

	it('hides the reason at once when it goes away, and lets the next click through', async () => {
		const onclick = vi.fn();
		const props = $state<Record<string, unknown>>({ onclick, blockedReason: 'Not yet' });
		const button = render(props);
		button.click();
		flushSync();
		expect(bubble()).not.toBeNull();
		props.blockedReason = null;
		flushSync();
		await vi.advanceTimersByTimeAsync(10);
		expect(bubble()).toBeNull();
		button.click();
		expect(onclick).toHaveBeenCalledTimes(1);
	});

	it('receives nothing while disabled', () => {
		const onclick = vi.fn();
		const button = render({ onclick, blockedReason: 'Not yet', disabled: true });
		button.click();
		flushSync();
		expect(onclick).not.toHaveBeenCalled();
		expect(bubble()).toBeNull();
	});

	it.each([
		[
			'the first focusable descendant',
			'<input disabled data-id="off"><div tabindex="-1"></div><select data-id="on"></select><input data-id="later">',
			'on'
		],
		['nothing in a target without focusable elements', '<p>Pick a file</p>', null]
	])('focuses %s and flashes the target in the error tone', async (_name, html, focused) => {
		const target = box(300, html);
		const focus = vi.spyOn(HTMLElement.prototype, 'focus');
		const button = render({ blockedReason: 'Pick a file', reasonTarget: target });
		button.click();
		expect((document.activeElement as HTMLElement).dataset?.id ?? null).toBe(focused);
		if (focused) expect(focus).toHaveBeenCalledWith({ preventScroll: true });
		await settle();
		expect(target.classList.contains('reveal-flash-error')).toBe(true);
		expect(scrolled).toEqual([]);
	});

	it('focuses the target itself when it is focusable', () => {
		const target = document.createElement('textarea');
		document.body.append(target);
		render({ blockedReason: 'Write a note', reasonTarget: target }).click();
		expect(document.activeElement).toBe(target);
	});
});
