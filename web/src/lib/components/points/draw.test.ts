import { describe, expect, it } from 'vitest';
import { fitView, hitTest, slotAt, toOverlay, zoomAt } from './draw';

describe('the view of the frame', () => {
	it.each([
		['a wide container', 1000, 300, { zoom: 0.5, panX: 340, panY: 0 }],
		['a tall container', 320, 1000, { zoom: 0.5, panX: 0, panY: 350 }]
	])('fits and centres the picture in %s', (_, width, height, view) => {
		expect(fitView(width, height, 640, 600)).toEqual(view);
	});

	it('zooms by 1.15 a notch around the pointer, within 0.2 to 12', () => {
		const start = { zoom: 2, panX: 10, panY: 20 };
		const under = toOverlay(start, 300, 200);
		const zoomed = zoomAt(start, 300, 200, true);
		expect(zoomed.zoom).toBeCloseTo(2.3, 10);
		const after = toOverlay(zoomed, 300, 200);
		expect(after[0]).toBeCloseTo(under[0], 10);
		expect(after[1]).toBeCloseTo(under[1], 10);
		let view = start;
		for (let i = 0; i < 40; i++) view = zoomAt(view, 0, 0, true);
		expect(view.zoom).toBe(12);
		for (let i = 0; i < 60; i++) view = zoomAt(view, 0, 0, false);
		expect(view.zoom).toBe(0.2);
	});

	it('maps a pointer to the row under it', () => {
		expect([0, 0.99, 50, 99.99].map((x) => slotAt(x, 100, 3000))).toEqual([0, 29, 1500, 2999]);
	});
});

describe('hitTest', () => {
	// Points at (100, 100), (110, 100), a missing one, and (100, 100) again.
	const row = [100, 100, 110, 100, -1, -1, 100, 100];

	it.each([
		['the nearest point', 108, 100, 1, 1],
		['the first of two at the same place', 100, 100, 1, 0],
		['nothing beyond 14 screen pixels', 100, 115, 1, -1],
		['within 14 screen pixels at zoom 0.5 (28 picture pixels)', 100, 127, 0.5, 0],
		['nothing at zoom 2 beyond 7 picture pixels', 100, 108, 2, -1],
		['never a missing point', -1, -1, 1, -1]
	])('finds %s', (_, x, y, zoom, hit) => {
		expect(hitTest(row, 4, x, y, zoom)).toBe(hit);
	});

	it('finds nothing on a row that is not there', () => {
		expect(hitTest(undefined, 4, 0, 0, 1)).toBe(-1);
	});
});
