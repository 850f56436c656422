import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import PoseOverlayLayer from './PoseOverlayLayer.svelte';
import { formatTime, nextSpeed, parseStoredOpacity, reportedFrame, speedLabel } from './player';
import { dockClearance } from './dock-space.svelte';
import { overlayFileName, pickRecordingFormat } from '$lib/pose/export';
import type { PoseOverlay } from '$lib/pose/overlay';

describe('player rules', () => {
	it('cycles the speeds and labels one outside the list', () => {
		const seen = [0.25];
		for (let i = 0; i < 5; i++) seen.push(nextSpeed(seen.at(-1)!));
		expect(seen).toEqual([0.25, 0.5, 1, 1.5, 2, 0.25]);
		expect(nextSpeed(3)).toBe(0.25);
		expect([speedLabel(1), speedLabel(0.25), speedLabel(3)]).toEqual(['1x', '0.25x', '3x']);
	});

	it.each([
		[10.49, 10.5, 314],
		[99, 10.5, 314],
		[0.0333333, 10.5, 1],
		[5, NaN, 0],
		[0, 0, 0]
	])('at %s s of %s s at 30 fps reports frame %s', (position, duration, frame) => {
		expect(reportedFrame(position, duration, 30)).toBe(frame);
	});

	it.each([
		['0.4', 0.4],
		['0', 0],
		['1', 1],
		['1.5', null],
		['dim', null],
		['', null],
		[null, null]
	])('a stored opacity of %s gives %s', (text, value) => {
		expect(parseStoredOpacity(text)).toBe(value);
	});

	it('names the file by the UTC date and time, and formats the read-out', () => {
		// 00:30 on 18 March in Berlin is still the 17th in UTC.
		expect(overlayFileName(new Date('2026-03-18T00:30:00+01:00'), 'mp4')).toBe('velmora_20260317_2330.mp4');
		expect(overlayFileName(new Date(Date.UTC(2026, 2, 17, 9, 45)), 'webm')).toBe('velmora_20260317_0945.webm');
		expect([formatTime(0), formatTime(65.9), formatTime(NaN), formatTime(Infinity)]).toEqual([
			'0:00',
			'1:05',
			'0:00',
			'0:00'
		]);
	});

	it('records in the first supported format', () => {
		expect(pickRecordingFormat((m) => m.startsWith('video/webm'))).toEqual({
			mime: 'video/webm;codecs=vp9',
			extension: 'webm'
		});
		expect(pickRecordingFormat((m) => m === 'video/mp4')).toEqual({ mime: 'video/mp4', extension: 'mp4' });
		expect(pickRecordingFormat(() => false)).toBeNull();
	});
});

describe('content beside the docked player', () => {
	// The player docked at 16 px of a 256 px sidebar ends at 592 px.
	it.each([
		['nothing docked', null, 280, 1000, 0],
		['a wide box moves right of the player', 592, 280, 1000, 328],
		['a box that already starts beyond it stays', 592, 700, 800, 0],
		['too narrow a box stays under the player', 592, 280, 900, 0],
		['the narrowest box that still moves', 592, 280, 968, 328]
	])('%s', (_, right, left, width, padding) => {
		expect(dockClearance(right, left, width)).toBe(padding);
	});
});

describe('PoseOverlayLayer', () => {
	let instance: Record<string, unknown> | null = null;
	afterEach(() => {
		if (instance) unmount(instance);
		instance = null;
		document.body.replaceChildren();
		vi.useRealTimers();
	});

	const overlay: PoseOverlay = {
		version: 1,
		width: 100,
		height: 100,
		fps: 10,
		radius: 2,
		bodyparts: ['wither'],
		colors: ['#ff0000'],
		points: Array.from({ length: 100 }, (_, r) => [r, 50])
	};

	/** A playing video element whose clock the test moves, without per-frame callbacks. */
	function playingVideo() {
		const video = document.createElement('video');
		const state = { time: 0, paused: false };
		Object.defineProperties(video, {
			clientWidth: { value: 100 },
			clientHeight: { value: 100 },
			videoWidth: { value: 100 },
			videoHeight: { value: 100 },
			readyState: { value: 4 },
			seeking: { value: false },
			paused: { get: () => state.paused },
			currentTime: { get: () => state.time, set: (t: number) => (state.time = t) },
			requestVideoFrameCallback: { value: undefined }
		});
		const parent = document.createElement('div');
		parent.append(video);
		document.body.append(parent);
		return { video, state };
	}

	function mountLayer(video: HTMLVideoElement) {
		const drawn: number[] = [];
		vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
			const canvas = this;
			const noop = () => {};
			return {
				setTransform: noop,
				clearRect: () => drawn.push(Number(canvas.dataset.row)),
				scale: noop,
				beginPath: noop,
				arc: noop,
				fill: noop,
				stroke: noop,
				moveTo: noop,
				lineTo: noop
			} as unknown as CanvasRenderingContext2D;
		});
		instance = mount(PoseOverlayLayer, { target: video.parentElement!, props: { video, overlay } });
		flushSync();
		return drawn;
	}

	it('follows the position while playing and freezes on it when the video stalls', () => {
		vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'setTimeout'] });
		const { video, state } = playingVideo();
		const drawn = mountLayer(video);
		expect(drawn).toEqual([0]);
		// The element's position advances by 0.1 s (one row) every 100 ms.
		for (let i = 1; i <= 5; i++) {
			state.time = i / 10;
			vi.advanceTimersByTime(100);
		}
		expect(drawn.at(-1)).toBeGreaterThanOrEqual(5);
		// No progress for more than 750 ms (no per-frame callbacks here): the
		// prediction stops and the row goes back to the position's, and stays.
		vi.advanceTimersByTime(1000);
		expect(drawn.at(-1)).toBe(5);
		const frozen = drawn.length;
		vi.advanceTimersByTime(3000);
		expect(drawn.length).toBe(frozen);
		// Progress again: the clock takes over from the new position.
		state.time = 0.6;
		vi.advanceTimersByTime(100);
		expect(drawn.at(-1)).toBeGreaterThanOrEqual(6);
	});

	it('draws the paused position after a seek at once', () => {
		vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'setTimeout'] });
		const { video, state } = playingVideo();
		const drawn = mountLayer(video);
		state.paused = true;
		state.time = 4.25;
		video.dispatchEvent(new Event('seeked'));
		expect(drawn.at(-1)).toBe(42);
		expect(video.parentElement!.querySelector('canvas')!.dataset.row).toBe('42');
	});
});
