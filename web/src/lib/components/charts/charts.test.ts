import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, tick } from 'svelte';
import { render, unmountAll, unmountLast } from './test-fixtures/render';
import FindingStatusIndicator from './FindingStatusIndicator.svelte';
import HorseLegDiagram from './HorseLegDiagram.svelte';
import FullscreenCard from './test-fixtures/FullscreenCard.svelte';

afterEach(() => {
	unmountAll();
	document.body.removeAttribute('style');
});

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));

async function toggle(card: Element) {
	card.querySelector<HTMLButtonElement>('[data-testid="chart-fullscreen-toggle"]')!.click();
	flushSync();
	await tick();
	await frame();
}

describe('chart fullscreen', () => {
	it('fills the window with one card at a time and gives every style back exactly', async () => {
		const page = render(FullscreenCard, { name: 'one' });
		const second = render(FullscreenCard, { name: 'two' });
		const first = page.querySelector('[data-card="one"]')!;
		const root = first.querySelector<HTMLElement>('[data-chart-root]')!;
		const svg = first.querySelector<SVGElement>('[data-chart-root] svg')!;

		await toggle(first);
		expect(first.querySelector('[data-chart-fullscreen]')).not.toBeNull();
		expect(document.body.style.overflow).toBe('hidden');
		expect(root.style.getPropertyValue('height')).toBe('100%');
		expect(root.style.getPropertyPriority('height')).toBe('important');
		expect(svg.style.getPropertyValue('max-width')).toBe('none');
		expect(first.querySelector<HTMLElement>('.legend')!.style.flex).toBe('0 0 auto');
		expect(first.querySelector('[data-testid="chart-fullscreen-toggle"]')!.getAttribute('aria-label')).toBe(
			'Exit fullscreen'
		);

		await toggle(first);
		expect(root.getAttribute('style')).toBe('height: 200px');
		expect(svg.getAttribute('style')).toBe('max-width: 10px');
		expect(first.querySelector<HTMLElement>('.legend')!.hasAttribute('style')).toBe(false);
		expect(document.body.style.overflow).toBe('');

		const other = second.querySelector('[data-card="two"]')!;
		await toggle(other);
		expect(other.querySelector('[data-chart-fullscreen]')).not.toBeNull();
		expect(root.getAttribute('style')).toBe('height: 200px');
	});

	it('leaves fullscreen on Escape unless something already handled the key', async () => {
		const page = render(FullscreenCard, { name: 'one' });
		await toggle(page);
		const handled = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
		handled.preventDefault();
		window.dispatchEvent(handled);
		flushSync();
		expect(page.querySelector('[data-chart-fullscreen]')).not.toBeNull();
		window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
		flushSync();
		expect(page.querySelector('[data-chart-fullscreen]')).toBeNull();
		expect(document.body.style.overflow).toBe('');
	});

	it('gives the body its scrolling back when a fullscreen card goes away', async () => {
		const page = render(FullscreenCard, { name: 'one' });
		await toggle(page);
		unmountLast();
		expect(document.body.style.overflow).toBe('');
	});
});

describe('finding status', () => {
	it.each([
		{ props: { anomalies: '2', level: 'grey' }, text: 'Detected' },
		{ props: { anomalies: 'abc' }, text: 'Not detected' },
		{ props: { anomalies: 0, level: 'watch', compact: true }, text: 'To look into' }
	])('$props reads "$text"', ({ props, text }) => {
		expect(render(FindingStatusIndicator, props).textContent!.trim()).toBe(text);
	});
});

describe('horse leg diagram', () => {
	const fills = (el: Element) =>
		Object.fromEntries(Array.from(el.querySelectorAll('polygon'), (p) => [p.dataset.leg, p.dataset.fill]));

	it('colours the near front leg for the left front when the horse goes right to left', () => {
		const el = render(HorseLegDiagram, { direction: 'right_to_left', anomalyLeftFront: 2 });
		expect(fills(el).leftFront).toBe('#ef4444');
		expect(el.querySelector('[data-mirrored]')).toBeNull();
		expect(el.querySelectorAll('circle')).toHaveLength(31);
	});

	it('turns the horse to the right and puts the left front on the far side going left to right', () => {
		const el = render(HorseLegDiagram, { direction: 'left_to_right', anomalyLeftFront: 2 });
		expect(el.querySelector('[data-mirrored]')).not.toBeNull();
		const polygons = Array.from(el.querySelectorAll('polygon'));
		// Far legs are drawn first, behind the body.
		expect(polygons.slice(0, 2).map((p) => p.dataset.leg)).toContain('leftFront');
		expect(fills(el).leftFront).toBe('#ef4444');
	});

	it('gives each diagram its own gradient names', () => {
		const a = render(HorseLegDiagram, {}).querySelector('linearGradient')!.id;
		const b = render(HorseLegDiagram, {}).querySelector('linearGradient')!.id;
		expect(a).not.toBe(b);
	});
});
