import { describe, expect, it } from 'vitest';
import {
	clipCheckBarTarget,
	dragGrip,
	formatClipTime,
	initialCut,
	judgeQuality,
	parseSidecarRate,
	rateFromMediaTimes,
	raiseTarget,
	scanBarTarget,
	selectedLength,
	sidecarPath,
	snapFrameRate,
	stepToward,
	type Grip,
	type Selection
} from './timeline';

describe('frame rate', () => {
	it.each([
		[1 / 30, 30],
		[0.0333, 30],
		[0.0364, 25],
		[1 / 59.94, 60],
		[1 / 27.5, 25], // tie between 25 and 30: the lower
		[1 / 55, 50], // tie between 50 and 60
		[1 / 105, 90], // tie between 90 and 120
		[1 / 200, 120],
		[1 / 10, 24],
		[0, 30],
		[Number.NaN, 30]
	])('interval %s s snaps to %i fps', (interval, fps) => {
		expect(snapFrameRate(interval)).toBe(fps);
	});

	it('takes the median of eleven intervals, so one late frame does not move it', () => {
		const times = Array.from({ length: 12 }, (_, i) => i / 25);
		times[6] += 0.2; // two intervals disturbed
		expect(rateFromMediaTimes(times)).toBe(25);
	});

	// Frame numbers of the twelve frames the element showed.
	it.each([
		['every frame of a 30 fps clip', 30, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 30],
		['a 30 fps clip with seven of eleven steps skipping a frame', 30, [0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19], 30],
		['a 25 fps clip with skips', 25, [0, 1, 3, 5, 7, 8, 10, 12, 13, 15, 17, 18], 25],
		['a 60 fps clip with skips', 60, [0, 2, 3, 5, 7, 9, 10, 12, 14, 15, 17, 19], 60],
		['a 24 fps clip', 24, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 24]
	])('%s reads as its own rate', (_name, rate, frames, fps) => {
		expect(rateFromMediaTimes(frames.map((f) => f / rate))).toBe(fps);
	});

	it('is not thrown by a stray short interval or a repeated frame time', () => {
		const times = Array.from({ length: 12 }, (_, i) => i / 30);
		times[3] = times[2] + 0.001;
		times[8] = times[7];
		expect(rateFromMediaTimes(times)).toBe(30);
	});

	it.each([
		['59', 59],
		[' 24\n', 24],
		['0', null],
		['-5', null],
		['29.97', null],
		['abc', null],
		['', null]
	])('sidecar %j gives %s', (text, rate) => {
		expect(parseSidecarRate(text)).toBe(rate);
	});

	it.each([
		['/v/clip.MP4', '/v/clip.fps'],
		['/v/clip.mp4', '/v/clip.fps'],
		['/v/clip.mov', null]
	])('sidecar of %s is %s', (path, sidecar) => {
		expect(sidecarPath(path)).toBe(sidecar);
	});
});

describe('time on screen', () => {
	it.each([
		[0, '0:00.0'],
		[65.38, '1:05.3'],
		[65.3, '1:05.3'],
		[59.99, '0:59.9'],
		[600, '10:00.0'],
		[-1, '0:00.0'],
		[Number.POSITIVE_INFINITY, '0:00.0']
	])('%s s reads %s', (seconds, text) => {
		expect(formatClipTime(seconds)).toBe(text);
	});
});

describe('timeline handles', () => {
	const plain: Selection = { trimStart: 2, trimEnd: 10, cutOn: false, cutStart: 0, cutEnd: 0 };
	const cut: Selection = { trimStart: 2, trimEnd: 10, cutOn: true, cutStart: 4, cutEnd: 6 };
	it.each<[string, Grip, number, Selection, number]>([
		['trim start follows the pointer', 'trimStart', 3, plain, 3],
		['trim start not below 0', 'trimStart', -4, plain, 0],
		['trim start keeps 1 s before trim end', 'trimStart', 9.8, plain, 9],
		['trim start stops 0.5 s before a cut at 4 s', 'trimStart', 5, cut, 3.5],
		['trim end not past the duration', 'trimEnd', 30, plain, 20],
		['trim end keeps 1 s after trim start', 'trimEnd', 1, plain, 3],
		['trim end stops 0.5 s after the cut end', 'trimEnd', 5, cut, 6.5],
		['cut start 0.5 s after trim start', 'cutStart', 0, cut, 2.5],
		['cut start 0.5 s before cut end', 'cutStart', 7, cut, 5.5],
		['cut end 0.5 s after cut start', 'cutEnd', 1, cut, 4.5],
		['cut end 0.5 s before trim end', 'cutEnd', 11, cut, 9.5],
		['playhead inside the selection', 'playhead', 12, plain, 10],
		['playhead not before trim start', 'playhead', 0, plain, 2]
	])('%s', (_name, grip, position, selection, expected) => {
		expect(dragGrip(grip, position, selection, 20)).toBeCloseTo(expected, 9);
	});

	it('the added cut is the middle third, and it counts out of the length', () => {
		const added = initialCut({ trimStart: 3, trimEnd: 12 });
		expect(added).toEqual({ cutStart: 6, cutEnd: 9 });
		expect(selectedLength({ trimStart: 3, trimEnd: 12, cutOn: true, ...added })).toBe(6);
		expect(selectedLength({ trimStart: 3, trimEnd: 12, cutOn: false, ...added })).toBe(9);
		expect(selectedLength({ trimStart: 3, trimEnd: 12, cutOn: true, cutStart: 9, cutEnd: 6 })).toBe(9);
	});
});

describe('clip quality', () => {
	it.each([
		[50, 1920, 1080, false, true],
		[45, 1280, 720, true, true],
		[4.9, 1280, 720, false, true],
		[5, 1280, 719, true, false],
		[20, 0, 0, true, true],
		// Portrait: the side view the guide asks for is landscape.
		[20, 720, 1280, true, false],
		[26, 1080, 1920, true, false],
		[26, 720, 720, true, true]
	])('%s s at %ix%i: duration %s, resolution %s', (duration, w, h, durationOk, resolutionOk) => {
		const q = judgeQuality(duration, w, h);
		expect([q.durationOk, q.resolutionOk, q.allPassed]).toEqual([durationOk, resolutionOk, durationOk && resolutionOk]);
	});
});

describe('preparation bar', () => {
	it.each([
		[0, 0, 0],
		[50, 0, 30],
		[100, 0, 60],
		[40, 40, 0],
		[70, 40, 30],
		[100, 40, 60],
		[100, 100, 60]
	])('scan at %i %% joined at %i %% targets %s', (percent, joinedAt, target) => {
		expect(scanBarTarget(percent, joinedAt)).toBeCloseTo(target, 9);
	});

	it.each([
		[0, 60],
		[50, 80],
		[100, 100]
	])('clip check at %i %% targets %i', (percent, target) => {
		expect(clipCheckBarTarget(percent)).toBe(target);
	});

	it('the target never goes down and stops at 100', () => {
		let target = 0;
		const seen = [30, 60, 45, 60.4, 80, 20, 130].map((t) => (target = raiseTarget(target, t)));
		expect(seen).toEqual([30, 60, 60, 60, 80, 80, 100]);
	});

	it('the shown value eases toward the target by at least one point and stops on it', () => {
		const steps: number[] = [];
		let shown = 0;
		while (shown < 10) steps.push((shown = stepToward(shown, 10)));
		expect(steps).toEqual([2, 4, 5, 6, 7, 8, 9, 10]);
		expect(stepToward(10, 10)).toBe(10);
		expect(stepToward(70, 60)).toBe(70);
	});
});
