import { describe, expect, it } from 'vitest';
import {
	MediaClock,
	clockDraws,
	engineOf,
	hitTest,
	layoutPicture,
	platformTerm,
	readLeadOverride,
	rowFromMediaTime,
	rowFromPosition
} from './clock';
import { preparePoseOverlay, type PoseOverlay } from './overlay';

const WEBKITGTK =
	'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15';
const SAFARI =
	'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const IPHONE =
	'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148';
const WEBVIEW2 =
	'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0';
const ANDROID =
	'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';

describe('the display lead', () => {
	it.each([
		['the Linux web view', WEBKITGTK, 0, 'other', 0],
		['desktop Safari', SAFARI, 0, 'desktop-safari', -10],
		['an iPad asking for the desktop page', SAFARI, 5, 'apple-webkit', 25],
		['an iPhone', IPHONE, 5, 'apple-webkit', 25],
		['the Windows web view', WEBVIEW2, 0, 'windows-chromium', 16],
		['Android', ANDROID, 5, 'other', 0]
	])('%s', (_name, ua, touch, engine, term) => {
		expect(engineOf(ua, touch)).toBe(engine);
		expect(platformTerm(engineOf(ua, touch), null, 16)).toBe(term);
	});

	it('takes a stored override of "0" instead of the platform term, and ignores text that is no number', () => {
		const store = (value: string | null) => ({ getItem: () => value });
		expect(readLeadOverride(store('0'))).toBe(0);
		expect(readLeadOverride(store('-12.5'))).toBe(-12.5);
		expect(readLeadOverride(store('soon'))).toBeNull();
		expect(readLeadOverride(store(''))).toBeNull();
		expect(readLeadOverride(store(null))).toBeNull();
		const clock = new MediaClock('windows-chromium', 0);
		// The refresh term stays: 1000/60 plus nothing.
		expect(clock.leadMs).toBeCloseTo(1000 / 60, 6);
		clock.displayed(100, 130);
		expect(clock.leadMs).toBe(30);
	});

	it('measures the latency from the expected display time (not on Apple WebKit) and smooths it', () => {
		const clock = new MediaClock('other', null);
		clock.displayed(0, 120); // 100 ms or more is ignored
		expect(clock.latencyMs).toBeNull();
		clock.displayed(0, 20);
		clock.displayed(0, 30);
		expect(clock.latencyMs).toBeCloseTo(22, 6);
		const apple = new MediaClock('apple-webkit', null);
		apple.displayed(0, 20);
		expect(apple.latencyMs).toBeNull();
	});

	it('follows the refresh interval only from frame distances between 4 and 50 ms', () => {
		const clock = new MediaClock('other', null);
		for (const at of [0, 2, 102, 122]) clock.frame(at);
		expect(clock.refreshMs).toBeCloseTo(1000 / 60 + (20 - 1000 / 60) * 0.1, 6);
	});
});

describe('the media clock', () => {
	it('predicts from its anchor, corrects by the gain and jumps on a large error', () => {
		const clock = new MediaClock('other', null);
		expect(clock.predict(0, 1)).toBeNull();
		clock.feed(1, 1000, 0.5, 1);
		expect(clock.predict(1500, 1)).toBeCloseTo(1.5, 9);
		clock.feed(1.6, 1500, 0.5, 1); // 0.1 off: half of it
		expect(clock.anchorMedia).toBeCloseTo(1.55, 9);
		clock.feed(3, 1600, 0.5, 2); // 1.25 predicted, more than 0.4 off at rate 2: jump
		expect(clock.anchorMedia).toBe(3);
		clock.drop();
		expect(clock.anchored).toBe(false);
	});

	it('skips a single row back but draws a jump of two rows back', () => {
		expect(clockDraws(10, null)).toBe(true);
		expect(clockDraws(11, 10)).toBe(true);
		expect(clockDraws(10, 10)).toBe(false);
		expect(clockDraws(9, 10)).toBe(false);
		expect(clockDraws(8, 10)).toBe(true);
		expect(clockDraws(0, 299)).toBe(true);
	});
});

describe('rows from times', () => {
	it.each([
		[1.0, 100, 30],
		[0.0333333, 30, 1],
		[10.5, 315, 314],
		[-1, 315, 0]
	])('position %s s of %s rows → row %s', (time, n, row) => {
		expect(rowFromPosition(time, 30, n)).toBe(row);
	});

	it('rounds a presented frame’s media time', () => {
		expect(rowFromMediaTime(0.9834, 30, 100)).toBe(30);
		expect(rowFromMediaTime(99, 30, 100)).toBe(99);
	});
});

describe('the picture inside the element', () => {
	const overlay = { width: 200, height: 100, radius: 4 };

	it('fits "contain" between the letterbox bars and lets "cover" overflow with negative offsets', () => {
		const contain = layoutPicture({
			width: 400,
			height: 400,
			videoWidth: 1920,
			videoHeight: 960,
			objectFit: 'contain',
			overlay
		});
		expect(contain).toEqual({ x: 0, y: 100, sx: 2, sy: 2, radius: 8 });
		const cover = layoutPicture({
			width: 400,
			height: 400,
			videoWidth: 1920,
			videoHeight: 960,
			objectFit: 'cover',
			overlay
		});
		expect(cover).toEqual({ x: -200, y: 0, sx: 4, sy: 4, radius: 16 });
	});

	it('uses the overlay’s own size while the video’s is unknown, and fails without an element size', () => {
		expect(
			layoutPicture({ width: 100, height: 100, videoWidth: 0, videoHeight: 0, objectFit: 'fill', overlay })
		).toEqual({
			x: 0,
			y: 25,
			sx: 0.5,
			sy: 0.5,
			radius: 2.5
		});
		expect(
			layoutPicture({ width: 0, height: 100, videoWidth: 10, videoHeight: 10, objectFit: 'contain', overlay })
		).toBeNull();
	});
});

describe('the point under the pointer', () => {
	const overlay: PoseOverlay = {
		version: 1,
		width: 100,
		height: 100,
		fps: 30,
		radius: 2,
		bodyparts: ['a', 'b', 'c'],
		colors: [],
		points: [[10, 10, 30, 10, -1, -1]]
	};
	const prepared = preparePoseOverlay(overlay);
	const geometry = { x: 0, y: 0, sx: 1, sy: 1, radius: 2 };

	it('picks the nearest within radius plus tolerance, the later on a tie, never a missing one', () => {
		expect(hitTest(prepared, 0, geometry, 12, 10, 8)).toBe(0);
		expect(hitTest(prepared, 0, geometry, 20, 10, 8)).toBe(1);
		expect(hitTest(prepared, 0, geometry, 10, 21, 8)).toBe(-1);
		expect(hitTest(prepared, 0, geometry, 10, 21, 18)).toBe(0);
		expect(hitTest(prepared, 0, geometry, -1, -1, 8)).toBe(-1);
	});
});
