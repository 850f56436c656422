import { describe, expect, it } from 'vitest';
import {
	angleStatistics,
	frameWindow,
	nearestPoint,
	perFrameModel,
	radialPoint,
	stanceColor,
	summaryModel,
	verticalCheckTone
} from './radial';

describe('radial windows', () => {
	it('widens head–wither angles of −12° to −9° to 60° with ticks every 10°', () => {
		const model = perFrameModel(
			'wither',
			[-12, -10, -9].map((angle, frame) => ({ frame, angle })),
			'right_to_left'
		);
		expect(model.window!.lo).toBeCloseTo(139.5);
		expect(model.window!.hi).toBeCloseTo(199.5);
		expect(model.ticks.map((t) => t.at)).toEqual([140, 150, 160, 170, 180, 190]);
		expect(model.ticks.map((t) => t.text)).toEqual(['-40°', '-30°', '-20°', '-10°', '0°', '10°']);
	});

	it('keeps a window wider than 60° as it is', () => {
		expect(frameWindow([100, 190])).toEqual({ lo: 80, hi: 210 });
	});

	it('draws stance means of 15.0° and 15.4° on 195.2 ± 4 over 70° of the circle', () => {
		const m = summaryModel(15.0, 15.4, 'left_to_right');
		expect(m.window!.lo).toBeCloseTo(191.2);
		expect(m.window!.hi).toBeCloseTo(199.2);
		// 70 ÷ 8 times the distance from the centre.
		expect(m.leftAt!).toBeCloseTo(195.2 - 0.2 * (70 / 8));
		expect(m.rightAt!).toBeCloseTo(195.2 + 0.2 * (70 / 8));
		expect(m.ticks.map((t) => t.text)).toEqual(['12°', '13°', '14°', '15°', '16°', '17°', '18°', '19°']);
		expect(summaryModel(null, null, 'left_to_right').viewBox).toBe('0 0 400 400');
	});

	it('mirrors the drawing when the horse goes left to right', () => {
		expect(radialPoint(0, 100, 'right_to_left').x).toBeCloseTo(300);
		expect(radialPoint(0, 100, 'left_to_right').x).toBeCloseTo(100);
		expect(radialPoint(90, 100, 'left_to_right').y).toBeCloseTo(300);
	});
});

describe('per-frame spokes', () => {
	const stance = { left: new Set([1, 3]), right: new Set([2, 3]) };
	it.each([
		[3, { right: false, left: true, swing: false }, 'left_to_right', '#ff964f'],
		[3, { right: true, left: true, swing: false }, 'left_to_right', '#ff964f'],
		[3, { right: true, left: true, swing: false }, 'right_to_left', '#4df3ce'],
		[2, { right: true, left: true, swing: false }, 'right_to_left', '#4df3ce'],
		[1, { right: true, left: false, swing: false }, 'right_to_left', null],
		[4, { right: true, left: true, swing: false }, 'right_to_left', null],
		[4, { right: false, left: false, swing: true }, 'right_to_left', '#94a3b8'],
		[3, { right: false, left: false, swing: false }, 'right_to_left', null]
	])('frame %i with %j (%s) is %s', (frame, on, direction, color) => {
		expect(stanceColor(frame, stance, on, direction)).toBe(color);
	});

	it('marks the last frame for a current frame far beyond it, the first on a tie', () => {
		const points = [0, 1, 2, 3].map((frame) => ({ frame, angle: 0 }));
		expect(nearestPoint(points, 10_000)!.frame).toBe(3);
		expect(nearestPoint([{ frame: 0 }, { frame: 2 }], 1)!.frame).toBe(0);
		expect(nearestPoint(points, null)).toBeNull();
	});
});

describe('head to the vertical', () => {
	const series = (behind: number) =>
		Array.from({ length: 20 }, (_, frame) => ({ frame, angle: frame < behind ? 95 : 70 }));
	it.each([
		[0, 0, 'ok'],
		[3, 15, 'warn'],
		[4, 20, 'fail']
	])('%i of 20 behind the vertical: %i %% and %s', (behind, pct, tone) => {
		const { stats } = perFrameModel('nose', series(behind), 'left_to_right');
		expect(stats!.behindPct).toBe(pct);
		expect(verticalCheckTone(stats!.behindPct)).toBe(tone);
	});

	it('gives the population statistics with the upper median', () => {
		expect(angleStatistics([4, 1, 3, 2])).toMatchObject({ mean: 2.5, median: 3, min: 1, max: 4, count: 4 });
		expect(angleStatistics([2, 4])!.stdDev).toBe(1);
		expect(angleStatistics([])).toBeNull();
	});
});
