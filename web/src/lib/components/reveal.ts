// Bringing an element into view when something about it changes, with a ring
// that flashes around it (styles `[data-reveal]`, `reveal-flash` and
// `reveal-flash-error` in app.css). Used where the page would otherwise change
// something out of sight or refuse silently.
import { tick } from 'svelte';

export type RevealTone = 'primary' | 'error';

export interface RevealOptions {
	tone?: RevealTone;
	flash?: boolean;
}

export interface RevealParams extends RevealOptions {
	/** A change of this value (plain identity) triggers a reveal. */
	on?: unknown;
	/** False suppresses reveals. */
	when?: boolean;
	/** Reveal once when the element is mounted. */
	onMount?: boolean;
}

const FLASH_CLASS: Record<RevealTone, string> = { primary: 'reveal-flash', error: 'reveal-flash-error' };

export function prefersReducedMotion(): boolean {
	try {
		return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
	} catch {
		return false;
	}
}

function nextFrame(): Promise<void> {
	return new Promise((resolve) => {
		if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
		else setTimeout(resolve, 0);
	});
}

const px = (value: string) => Number.parseFloat(value) || 0;

/** True when the element lies wholly inside the band the viewport and its scrolling ancestors leave visible. */
export function isFullyVisible(element: Element): boolean {
	const style = getComputedStyle(element);
	const viewportHeight = globalThis.visualViewport?.height ?? globalThis.innerHeight;
	let top = px(style.scrollMarginTop);
	let bottom = viewportHeight - px(style.scrollMarginBottom);
	for (let parent = element.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
		const overflow = getComputedStyle(parent).overflowY;
		if ((overflow === 'auto' || overflow === 'scroll') && parent.scrollHeight > parent.clientHeight) {
			const box = parent.getBoundingClientRect();
			top = Math.max(top, box.top);
			bottom = Math.min(bottom, box.bottom);
		}
	}
	const box = element.getBoundingClientRect();
	return box.top >= top && box.bottom <= bottom;
}

const flashEnds = new WeakMap<Element, (event: Event) => void>();

function restartFlash(element: HTMLElement, tone: RevealTone): void {
	const name = FLASH_CLASS[tone];
	const previous = flashEnds.get(element);
	if (previous) element.removeEventListener('animationend', previous);
	element.classList.remove(name);
	// Reading the layout makes the browser see the removal, so the animation starts over.
	void element.offsetWidth;
	element.classList.add(name);
	const done = (event: Event) => {
		if (event.target !== element) return;
		element.classList.remove(name);
		element.removeEventListener('animationend', done);
		flashEnds.delete(element);
	};
	flashEnds.set(element, done);
	element.addEventListener('animationend', done);
}

/** Scrolls the element into view unless it is fully visible, and flashes it. */
export async function revealElement(
	element: HTMLElement | null | undefined,
	options: RevealOptions = {}
): Promise<void> {
	if (!element) return;
	const { tone = 'primary', flash = true } = options;
	try {
		await tick();
		await nextFrame();
		if (!element.isConnected) return;
		element.setAttribute('data-reveal', '');
		if (!isFullyVisible(element)) {
			element.scrollIntoView({
				block: 'end',
				inline: 'nearest',
				behavior: prefersReducedMotion() ? 'instant' : 'smooth'
			});
		}
		if (flash) restartFlash(element, tone);
	} catch {
		// Revealing is a courtesy; a failure leaves the page as it was.
	}
}

/** Element action: `use:reveal={{ on: value, when, onMount, tone, flash }}`. */
export function reveal(element: HTMLElement, params?: RevealParams): { update(next?: RevealParams): void } {
	element.setAttribute('data-reveal', '');
	let last = params?.on;
	const options = (p: RevealParams | undefined): RevealOptions => ({ tone: p?.tone, flash: p?.flash });
	if (params === undefined || (params.onMount && params.when !== false)) void revealElement(element, options(params));
	return {
		update(next?: RevealParams) {
			if (next?.on === last) return;
			last = next?.on;
			if (next?.when !== false) void revealElement(element, options(next));
		}
	};
}
