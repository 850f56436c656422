// The fullscreen state a chart card's wrapper hands to what is inside it, and
// the fill layout that makes the card's chart take the whole window.
import { getContext, setContext } from 'svelte';

export interface ChartFullscreen {
	readonly isFullscreen: boolean;
	toggle: () => void;
}

const KEY = 'chart-fullscreen';

export function setChartFullscreen(value: ChartFullscreen): void {
	setContext(KEY, value);
}

export function getChartFullscreen(): ChartFullscreen | undefined {
	return getContext<ChartFullscreen | undefined>(KEY);
}

const FILL = {
	display: 'flex',
	'flex-direction': 'column',
	flex: '1 1 0%',
	'min-height': '0',
	height: 'auto',
	'max-height': 'none'
};

/** Remembers each element's style attribute once and gives it back exactly. */
export class StyleMemory {
	#saved = new Map<HTMLElement | SVGElement, string | null>();

	set(element: HTMLElement | SVGElement, declarations: Record<string, string>): void {
		if (!this.#saved.has(element)) this.#saved.set(element, element.getAttribute('style'));
		for (const [name, value] of Object.entries(declarations)) element.style.setProperty(name, value, 'important');
	}

	restore(): void {
		for (const [element, style] of this.#saved) {
			if (style === null || style === '') element.removeAttribute('style');
			else element.setAttribute('style', style);
		}
		this.#saved.clear();
	}
}

/** The fill layout inside a fullscreen box; restores first, so it never stacks. */
export function applyFillLayout(box: HTMLElement, memory: StyleMemory): void {
	memory.restore();
	const card = box.querySelector<HTMLElement>('[data-slot="card"]');
	const content = box.querySelector<HTMLElement>('[data-slot="card-content"]');
	if (!card || !content) return;
	memory.set(content, { ...FILL, 'overflow-y': 'auto', 'overflow-x': 'hidden', 'overscroll-behavior': 'contain' });
	memory.set(card, { display: 'flex', 'flex-direction': 'column', flex: '1 1 0%', overflow: 'hidden' });
	const header = box.querySelector<HTMLElement>('[data-slot="card-header"]');
	if (header) memory.set(header, { 'flex-shrink': '0' });
	for (const root of content.querySelectorAll<HTMLElement>('[data-chart-root]')) {
		memory.set(root, { width: '100%', height: '100%', flex: '1 1 0%' });
		for (let up = root.parentElement; up && up !== content; up = up.parentElement) memory.set(up, FILL);
	}
	const [first, ...rest] = Array.from(content.children) as HTMLElement[];
	void first;
	for (const sibling of rest) memory.set(sibling, { flex: '0 0 auto' });
	for (const svg of content.querySelectorAll<SVGElement>('svg'))
		memory.set(svg, { 'max-width': 'none', 'max-height': 'none' });
}
