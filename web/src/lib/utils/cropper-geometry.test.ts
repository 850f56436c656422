import { describe, expect, it } from 'vitest';
import {
	constrain,
	coverScale,
	knownGeometry,
	moved,
	reviewRequest,
	scaledAbout,
	visibleSource,
	zoomOf,
	zoomTo,
	type CropGeometry,
	type CropMatrix
} from './cropper-geometry';

// A 300×300 frame holding a landscape picture of 800×400 laid out at (0, 0).
const landscape: CropGeometry = { W: 300, H: 300, w: 800, h: 400, bx: 400, by: 200 };
const fitted = zoomTo(landscape, [1, 0, 0, 1, 0, 0], 1, true);
const centre = (g: CropGeometry, m: CropMatrix) => [g.bx + m[4], g.by + m[5]];

describe('cropper geometry', () => {
	it('treats a zero size as unknown', () => {
		expect(knownGeometry({ ...landscape, w: 0 })).toBeNull();
		expect(knownGeometry({ ...landscape, W: 0 })).toBeNull();
		expect(knownGeometry(landscape)).toBe(landscape);
	});

	it('starts a landscape picture with its height filling the frame, centred, at zoom 1', () => {
		expect(coverScale(landscape)).toBe(0.75);
		expect(fitted[0]).toBe(0.75);
		expect(centre(landscape, fitted)).toEqual([150, 150]);
		expect(zoomOf(landscape, fitted)).toBe(1);
		// The frame shows the middle 400×400 of the picture.
		expect(visibleSource(landscape, fitted)).toEqual({ x: 200, y: 0, width: 400, height: 400 });
	});

	it.each([
		['scale below cover', 0.5, 150, 150, [0.75, 150, 150]],
		['scale above 4×cover', 10, 150, 150, [3, 150, 150]],
		['left edge would enter the frame', 0.75, 400, 150, [0.75, 300, 150]],
		['right edge would enter the frame', 0.75, -200, 150, [0.75, 0, 150]],
		['top edge would enter (height just fills)', 0.75, 150, 160, [0.75, 150, 150]],
		['zoomed in: room to move vertically', 1.5, 150, 200, [1.5, 150, 200]],
		['zoomed in: stopped at the bottom edge', 1.5, 150, 400, [1.5, 150, 300]]
	])('constrain: %s', (_name, s, x, y, [es, ex, ey]) => {
		const m = constrain(landscape, s, x, y);
		expect(m[0]).toBeCloseTo(es);
		expect(centre(landscape, m)[0]).toBeCloseTo(ex);
		expect(centre(landscape, m)[1]).toBeCloseTo(ey);
		expect([m[1], m[2], m[3]]).toEqual([0, 0, m[0]]);
	});

	it.each([
		[2, 2],
		[4, 4],
		[7, 4],
		[0.2, 1]
	])('zoomTo %s gives zoom %s', (z, expected) => {
		expect(zoomOf(landscape, zoomTo(landscape, fitted, z, false))).toBeCloseTo(expected);
	});

	it('zooming from 1 to 2 doubles the scale and keeps the point at the frame centre in place', () => {
		const panned = constrain(landscape, 0.75, 250, 150); // picture moved 100 px right
		const before = visibleSource(landscape, panned);
		const zoomed = zoomTo(landscape, panned, 2, false);
		const after = visibleSource(landscape, zoomed);
		expect(zoomed[0]).toBeCloseTo(2 * panned[0]);
		expect(before.x + before.width / 2).toBeCloseTo(after.x + after.width / 2);
		expect(before.y + before.height / 2).toBeCloseTo(after.y + after.height / 2);
	});

	it('keeps the picture covering the frame and the zoom value after the frame grows', () => {
		const zoomed = zoomTo(landscape, fitted, 1.2, false);
		const grown = { ...landscape, W: 450, H: 450 };
		const again = zoomTo(grown, zoomed, zoomOf(landscape, zoomed), false);
		expect(zoomOf(grown, again)).toBeCloseTo(1.2);
		const part = visibleSource(grown, again);
		expect(part.x).toBeGreaterThanOrEqual(-1e-9);
		expect(part.y).toBeGreaterThanOrEqual(-1e-9);
		expect(part.x + part.width).toBeLessThanOrEqual(800 + 1e-9);
		expect(part.y + part.height).toBeLessThanOrEqual(400 + 1e-9);
	});

	it('lets a request within the limits through and replaces one that leaves them', () => {
		const small = moved(fitted, 20, 0);
		expect(reviewRequest(landscape, small)).toEqual({ accept: true, matrix: small });
		const tooFar = moved(fitted, 400, 0);
		const review = reviewRequest(landscape, tooFar);
		expect(review.accept).toBe(false);
		expect(centre(landscape, review.matrix)[0]).toBeCloseTo(300);
		// Within the tolerance counts as within the limits.
		const nearly: CropMatrix = [...fitted];
		nearly[5] += 0.005;
		expect(reviewRequest(landscape, nearly).accept).toBe(true);
	});

	it('stops a wheel zoom at 4 and at 1', () => {
		const inward = reviewRequest(landscape, scaledAbout(landscape, fitted, 50, 150, 150));
		expect(zoomOf(landscape, inward.matrix)).toBeCloseTo(4);
		const outward = reviewRequest(landscape, scaledAbout(landscape, fitted, 0.1, 150, 150));
		expect(zoomOf(landscape, outward.matrix)).toBeCloseTo(1);
	});

	it('gives a portrait picture its width filling the frame', () => {
		const portrait: CropGeometry = { W: 200, H: 200, w: 100, h: 400, bx: 50, by: 200 };
		const m = zoomTo(portrait, [1, 0, 0, 1, 0, 0], 1, true);
		expect(m[0]).toBe(2);
		expect(visibleSource(portrait, m)).toEqual({ x: 0, y: 150, width: 100, height: 100 });
	});
});
