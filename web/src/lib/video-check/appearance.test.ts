import { describe, expect, it } from 'vitest';
import * as appearance from './appearance';
import { assessAppearance, summarizeContrast, type AppearanceAssessment } from './appearance';
import { buildCheckReport } from './engine';
import type { AppearanceGrid, Detection } from './report';
import { horseBox, horseFrames, resultDocument, track } from './test-documents';

type Rgb = [number, number, number];
const BLACK: Rgb = [20, 20, 20];
const WHITE: Rgb = [230, 230, 230];
const BAY: Rgb = [120, 70, 40];
const GREEN: Rgb = [60, 140, 60];

/**
 * The host's grid for a picture painted by `paint` in box coordinates (0..1
 * inside the box); `paint` may answer null for a covered cell.
 */
function grid(paint: (x: number, y: number, r: number, c: number) => Rgb | null): AppearanceGrid {
	const cells: (number[] | null)[] = [];
	for (let r = 0; r < 20; r++) {
		for (let c = 0; c < 24; c++) {
			cells.push(paint(-0.25 + ((c + 0.5) / 24) * 1.5, -0.12 + ((r + 0.5) / 20) * 1.17, r, c));
		}
	}
	return { version: 'appearance-grid-v2', cols: 24, rows: 20, extent: [-0.25, -0.12, 1.25, 1.05], cells };
}

const inBox = (x: number, y: number) => x >= 0 && x <= 1 && y >= 0 && y <= 1;
const horseOn = (coat: Rgb, background: Rgb) => grid((x, y) => (inBox(x, y) ? coat : background));
const SIDE_BOX: Detection = { cx: 0.5, cy: 0.5, w: 0.4, h: 0.3 };

describe('assessAppearance', () => {
	it.each<[string, AppearanceGrid | null, Detection | null, number, Partial<AppearanceAssessment>]>([
		['no grid', null, SIDE_BOX, 16 / 9, { status: 'unknown' }],
		['no box', horseOn(BAY, GREEN), null, 16 / 9, { status: 'unknown' }],
		[
			'another version',
			{ ...horseOn(BAY, GREEN), version: 'appearance-grid-v1' },
			SIDE_BOX,
			16 / 9,
			{ status: 'unknown' }
		],
		['another size', { ...horseOn(BAY, GREEN), cols: 12 }, SIDE_BOX, 16 / 9, { status: 'unknown' }],
		['a cell value of 256', grid(() => [256, 0, 0]), SIDE_BOX, 16 / 9, { status: 'unknown' }]
	])('judges nothing, not even lightness, with %s', (_name, g, box, aspect, expected) => {
		expect(assessAppearance(g, box, aspect)).toEqual({ ...expected, version: 'appearance-grid-v2' });
	});

	it.each<[string, Detection, number, string]>([
		['a 0.3 × 0.3 box in a 16:9 video is a side view', { cx: 0.5, cy: 0.5, w: 0.3, h: 0.3 }, 16 / 9, 'clear'],
		['the same box in a 9:16 video is not', { cx: 0.5, cy: 0.5, w: 0.3, h: 0.3 }, 9 / 16, 'unknown'],
		['a box whose left edge lies at 0.01', { cx: 0.21, cy: 0.5, w: 0.4, h: 0.3 }, 16 / 9, 'unknown'],
		['a box whose right edge lies at 0.99', { cx: 0.79, cy: 0.5, w: 0.4, h: 0.3 }, 16 / 9, 'unknown'],
		['a box 0.07 high', { cx: 0.5, cy: 0.5, w: 0.4, h: 0.07 }, 16 / 9, 'unknown'],
		['a box with a missing value', { cx: 0.5, cy: Number.NaN, w: 0.4, h: 0.3 }, 16 / 9, 'unknown']
	])('%s', (_name, box, aspect, status) => {
		const result = assessAppearance(horseOn(BAY, GREEN), box, aspect);
		expect(result.status).toBe(status);
		expect(result.lightness).toBeGreaterThan(0);
		if (status === 'unknown') expect(result.coatCoherence).toBeUndefined();
	});

	it.each<[string, Rgb, Rgb, string, boolean]>([
		['a black horse on a black wall', BLACK, BLACK, 'low_contrast', true],
		['a bay horse on grass', BAY, GREEN, 'clear', false],
		['a white horse on a black wall', WHITE, BLACK, 'clear', false]
	])('%s is %s', (_name, coat, background, status, sidesMatch) => {
		const result = assessAppearance(horseOn(coat, background), SIDE_BOX);
		expect(result.status).toBe(status);
		expect(result.sidesMatch).toBe(sidesMatch);
		expect(result.coatCoherence).toBe(1);
	});

	it('goes on to the regions at a coat coherence of exactly 0.6 and stops below it', () => {
		// The coat region is columns 10 to 13 of rows 6 to 10: 20 cells.
		const coatRows = (bayCells: number) =>
			grid((x, y, r, c) => {
				if (c >= 10 && c <= 13 && r >= 6 && r <= 10) return (r - 6) * 4 + (c - 10) < bayCells ? BAY : WHITE;
				return inBox(x, y) ? BAY : GREEN;
			});
		const atLimit = assessAppearance(coatRows(12), SIDE_BOX);
		expect(atLimit.coatCoherence).toBeCloseTo(0.6);
		expect(atLimit.status).toBe('clear');
		const below = assessAppearance(coatRows(11), SIDE_BOX);
		expect(below.status).toBe('unknown');
		expect(below.coatCoherence).toBeCloseTo(0.55);
		expect(below.regions).toBeUndefined();
	});

	it('calls aboveBack 0.7 with leftBody 0.7 low contrast and rightBody 0.9 a side match', () => {
		// aboveBack: columns 9 to 14 of rows 0 and 1, two cells covered, 7 of 10 like the coat.
		// leftBody: columns 0 to 2 of rows 5 to 10, eight covered, 7 of 10 like the coat.
		// rightBody: columns 21 to 23 of rows 5 to 10, 16 of 18 like the coat (0.89), then 17 (0.94).
		const paint = (rightMatches: number) =>
			grid((x, y, r, c) => {
				if (r <= 1 && c >= 9 && c <= 14) {
					const i = r * 6 + (c - 9);
					return i < 2 ? null : i < 9 ? BLACK : WHITE;
				}
				if (r >= 5 && r <= 10 && c <= 2) {
					const i = (r - 5) * 3 + c;
					return i < 8 ? null : i < 15 ? BLACK : WHITE;
				}
				if (r >= 5 && r <= 10 && c >= 21) return (r - 5) * 3 + (c - 21) < rightMatches ? BLACK : WHITE;
				return inBox(x, y) ? BLACK : WHITE;
			});
		const low = assessAppearance(paint(0), SIDE_BOX);
		expect(low.regions?.aboveBack).toBeCloseTo(0.7);
		expect(low.regions?.leftBody).toBeCloseTo(0.7);
		expect(low.status).toBe('low_contrast');
		expect(low.sidesMatch).toBe(false);
		expect(assessAppearance(paint(16), SIDE_BOX).sidesMatch).toBe(false);
		expect(assessAppearance(paint(17), SIDE_BOX).sidesMatch).toBe(true);
	});

	it('leaves a region with fewer than 6 cells null', () => {
		const covered = grid((x, y, r, c) => (c <= 2 && r >= 5 && r <= 10 && r > 5 ? null : inBox(x, y) ? BAY : GREEN));
		const result = assessAppearance(covered, SIDE_BOX);
		expect(result.regions?.leftBody).toBeNull();
		expect(result.regions?.rightBody).toBe(0);
	});
});

const frame = (seconds: number, fields: Partial<AppearanceAssessment>) => ({
	status: 'unknown' as const,
	version: 'appearance-grid-v2',
	...fields,
	seconds
});
/** One frame per step of `dt` seconds from the pattern: L low, C clear, S clear with matching sides, U unknown. */
const frames = (pattern: string, dt: number, lightness = 60) =>
	[...pattern].map((ch, i) =>
		frame(i * dt, {
			status: ch === 'L' ? 'low_contrast' : ch === 'U' ? 'unknown' : 'clear',
			sidesMatch: ch === 'S' || ch === 'L',
			lightness
		})
	);

describe('summarizeContrast', () => {
	it('finds 12 consecutive low frames at 3 per second, from the first to the last low frame plus one step', () => {
		const summary = summarizeContrast(frames('CCC' + 'L'.repeat(12) + 'CCCCCC', 1 / 3), 1 / 3);
		expect(summary.intervals).toHaveLength(1);
		expect(summary.intervals[0]!.startSeconds).toBeCloseTo(1);
		expect(summary.intervals[0]!.endSeconds).toBeCloseTo(5);
		expect(summary.issues).toEqual([{ code: 'backgroundLowContrast', severity: 'error', causeEstablished: false }]);
		expect(summary).toMatchObject({
			assessableFrames: 21,
			unknownFrames: 0,
			lowContrastFrames: 12,
			lightFrames: 21,
			lightness: 60
		});
		expect(summary.lowContrastFraction).toBeCloseTo(12 / 21);
	});

	it.each([
		['6 of 7 judged frames low', 'LLLCLLL', 1],
		['7 of 9 judged frames low', 'LLCLLLCLL', 0],
		['too few judged frames in the window', 'LLLLLLUUU', 0],
		['low in 70% of every window', 'LLLLLLLCCC'.repeat(3), 0]
	])('%s gives %i intervals', (_name, pattern, count) => {
		expect(summarizeContrast(frames(pattern, 1 / 3), 1 / 3).intervals).toHaveLength(count);
	});

	it('joins touching or overlapping stretches into one', () => {
		const summary = summarizeContrast(frames('LLLLLLLLLLLLLLLLLL', 0.5), 0.5);
		expect(summary.intervals).toEqual([{ startSeconds: 0, endSeconds: 9 }]);
	});

	it('warns on sustained side matching without sustained low contrast', () => {
		const summary = summarizeContrast(frames('SSSSSSSSSCCC', 1 / 3), 1 / 3);
		expect(summary.intervals).toEqual([]);
		expect(summary.sideIntervals).toHaveLength(1);
		expect(summary.sideMatchFrames).toBe(9);
		expect(summary.issues).toEqual([{ code: 'backgroundLowContrast', severity: 'warning', causeEstablished: false }]);
	});

	it('raises no contrast issue with five judged frames, however low', () => {
		const summary = summarizeContrast(frames('LLLLL', 0.5), 0.5);
		expect(summary.intervals).toHaveLength(1);
		expect(summary.issues).toEqual([]);
	});

	it.each([
		['median 24.9 is too dark', [24.9, 24.9, 24.9, 20, 30, 30], 24.9, true],
		['median 25 is not', [25, 25, 25, 20, 30, 30], 25, false],
		['median 24.96 is too dark and shown as 25', [24.96, 24.96, 24.96, 10, 40, 40], 25, true],
		['five light values are never too dark', [5, 5, 5, 5, 5], 5, false]
	])('%s', (_name, values, shown, dark) => {
		const summary = summarizeContrast(
			values.map((lightness, i) => frame(i, { lightness })),
			1
		);
		expect(summary.lightness).toBe(shown);
		expect(summary.issues.some((i) => i.code === 'videoTooDark')).toBe(dark);
		expect(summary.assessableFrames).toBe(0);
	});

	it('states both issues together, low contrast first', () => {
		const summary = summarizeContrast(frames('LLLLLLLLL', 1 / 3, 12), 1 / 3);
		expect(summary.issues.map((i) => i.code)).toEqual(['backgroundLowContrast', 'videoTooDark']);
	});
});

describe('contrast in a check report', () => {
	const crossing = (coat: Rgb, background: Rgb, videoHeight = 1080) => {
		const xs = [...track([0.05, 0.95], 12), ...track([0.95, 0.05], 12)];
		const g = horseOn(coat, background);
		const frames = horseFrames(xs, { w: 0.3, h: 0.35 }).map((f) => ({ ...f, appearance: g }));
		return buildCheckReport(resultDocument(frames, { durationMs: 8000, videoHeight }), {}, appearance);
	};

	it.each<[string, Rgb, Rgb, string[]]>([
		['a bay horse on grass', BAY, GREEN, ['info bothDirectionsDetected']],
		[
			'a dark horse on a dark wall',
			BLACK,
			BLACK,
			['error backgroundLowContrast', 'error videoTooDark', 'info bothDirectionsDetected']
		],
		[
			'a dim picture with good contrast',
			[10, 10, 10],
			[60, 15, 15],
			['error videoTooDark', 'info bothDirectionsDetected']
		]
	])('%s', (_name, coat, background, codes) => {
		const report = crossing(coat, background);
		expect(report.warnings.map((m) => `${m.severity} ${m.code}`)).toEqual(codes);
	});

	it('assesses with the aspect ratio 16:9 when the video height is 0', () => {
		const report = crossing(BLACK, BLACK, 0);
		expect(report.backgroundContrast!.assessableFrames).toBeGreaterThan(0);
	});

	it('treats frames without a grid as unknown', () => {
		const report = buildCheckReport(resultDocument(horseFrames([0.2, 0.5])), {}, appearance);
		expect(report.backgroundContrast).toMatchObject({
			assessableFrames: 0,
			unknownFrames: 2,
			lightness: null,
			lightFrames: 0
		});
	});

	it('judges one horse box only', () => {
		const g = horseOn(BLACK, BLACK);
		const twoHorses = {
			horses: [horseBox(0.3, { w: 0.3, h: 0.35 }), horseBox(0.7, { w: 0.3, h: 0.35 })],
			appearance: g
		};
		const report = buildCheckReport(resultDocument([twoHorses, twoHorses]), {}, appearance);
		expect(report.backgroundContrast!.lightFrames).toBe(0);
	});
});
