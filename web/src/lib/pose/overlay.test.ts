import { describe, expect, it } from 'vitest';
import { bodyPartLabel, drawPoseOverlay, isPoseOverlay, preparePoseOverlay, type PoseOverlay } from './overlay';

/** A 2D context that records what is drawn: strokes with their alpha, and filled circles. */
export function recordingContext() {
	const lines: { from: [number, number]; to: [number, number]; alpha: number; color: string }[] = [];
	const circles: { x: number; y: number; r: number; color: string; ringed: boolean }[] = [];
	let path: [number, number][] = [];
	let arc: { x: number; y: number; r: number } | null = null;
	const ctx = {
		globalAlpha: 1,
		fillStyle: '',
		strokeStyle: '',
		lineWidth: 1,
		lineCap: 'butt',
		beginPath: () => {
			path = [];
			arc = null;
		},
		moveTo: (x: number, y: number) => path.push([x, y]),
		lineTo: (x: number, y: number) => path.push([x, y]),
		arc: (x: number, y: number, r: number) => (arc = { x, y, r }),
		fill: () => circles.push({ ...arc!, color: String(ctx.fillStyle), ringed: false }),
		stroke: () => {
			if (arc) circles[circles.length - 1]!.ringed = true;
			else lines.push({ from: path[0]!, to: path[1]!, alpha: ctx.globalAlpha, color: String(ctx.strokeStyle) });
		}
	};
	return { ctx: ctx as unknown as CanvasRenderingContext2D, lines, circles, raw: ctx };
}

const overlay = (over: Partial<PoseOverlay> = {}): PoseOverlay => ({
	version: 1,
	width: 100,
	height: 50,
	fps: 30,
	radius: 4,
	bodyparts: ['wither', 'croup', 'leftfrontfoot'],
	colors: ['#ff0000', '#00ff00'],
	points: [],
	...over
});

const base = { ox: 0, oy: 0, sx: 1, sy: 1, radius: 3 };

describe('isPoseOverlay', () => {
	it.each([
		['a version 1 overlay', overlay(), true],
		['version 2', overlay({ version: 2 as 1 }), false],
		['a width of 0', overlay({ width: 0 }), false],
		['a height given as text', { ...overlay(), height: '50' }, false],
		['no colours', { ...overlay(), colors: undefined }, false],
		['points that are no list', { ...overlay(), points: {} }, false],
		['null', null, false],
		['a string', 'overlay', false]
	])('%s → %s', (_name, value, expected) => {
		expect(isPoseOverlay(value)).toBe(expected);
	});
});

describe('preparePoseOverlay', () => {
	const line = (n: number, at = (r: number) => [10 * r, 5]) =>
		Array.from({ length: n }, (_, r) => [...at(r), -1, -1, -1, -1]);

	it('smooths with the five weights and leaves a straight line straight', () => {
		const p = preparePoseOverlay(overlay({ points: line(7) }));
		expect(p.n).toBe(7);
		expect(p.pos[3 * 3 * 2]).toBeCloseTo(30, 4);
		// At the edge only the weights inside the rows count: (0.399·0 + 0.242·10 + 0.054·20) / 0.695.
		expect(p.pos[0]).toBeCloseTo((0.242 * 10 + 0.054 * 20) / 0.695, 4);
		expect(Number.isNaN(p.pos[2])).toBe(true);
	});

	it('leaves a point marked -1 out of its neighbours and does not fill it', () => {
		const rows = line(5, (r) => [r === 2 ? 100 : 0, 0]);
		rows[1] = [-1, 5, -1, -1, -1, -1];
		const p = preparePoseOverlay(overlay({ points: rows }));
		expect(Number.isNaN(p.pos[1 * 3 * 2])).toBe(true);
		// Row 2 uses rows 0, 2, 3, 4: (0.399·100) / (0.054 + 0.399 + 0.242 + 0.054).
		expect(p.pos[2 * 3 * 2]).toBeCloseTo((0.399 * 100) / 0.749, 4);
	});

	it('keeps a seam of the source ranges sharp and numbers the segments', () => {
		const rows = line(6, (r) => [r < 3 ? 0 : 90, 0]);
		const p = preparePoseOverlay(
			overlay({
				points: rows,
				sourceRanges: [
					[0, 10, 12],
					[3, 40, 42]
				]
			})
		);
		expect(Array.from(p.segment)).toEqual([0, 0, 0, 1, 1, 1]);
		expect(p.pos[2 * 3 * 2]).toBeCloseTo(0, 5);
		expect(p.pos[3 * 3 * 2]).toBeCloseTo(90, 5);
	});

	it('takes the crop only with one entry per row and forms the centre from wither and croup, else back', () => {
		const rows = [
			[0, 0, 10, 20, -1, -1],
			[-1, -1, 10, 20, -1, -1]
		];
		const p = preparePoseOverlay(
			overlay({
				points: rows,
				crop: [
					[5, 6],
					[7, 8]
				]
			})
		);
		expect(Array.from(p.cropX)).toEqual([5, 7]);
		expect(p.centerX[0]).toBeCloseTo(5, 5);
		expect(p.centerY[0]).toBeCloseTo(10, 5);
		expect(Number.isNaN(p.centerX[1])).toBe(true);
		expect(Array.from(preparePoseOverlay(overlay({ points: rows, crop: [[5, 6]] })).cropX)).toEqual([0, 0]);
		const backed = preparePoseOverlay(overlay({ bodyparts: ['back'], points: [[4, 2]] }));
		expect([backed.centerX[0], backed.centerY[0]]).toEqual([4, 2]);
		expect(preparePoseOverlay(overlay()).n).toBe(0);
	});
});

describe('drawPoseOverlay', () => {
	const moving = (n: number) => Array.from({ length: n }, (_, r) => [10 * r, 0, 10 * r + 5, 0, -1, -1]);

	it('draws the present points in their colours, white where no colour is given, and rings the highlight', () => {
		const o = overlay({ points: [[10, 20, 30, 40, 50, 60]] });
		const { ctx, circles } = recordingContext();
		drawPoseOverlay(ctx, preparePoseOverlay(o), o, 0, { ox: 1, oy: 2, sx: 2, sy: 0.5, radius: 3, highlight: 1 });
		expect(circles).toEqual([
			{ x: 21, y: 12, r: 3, color: '#ff0000', ringed: false },
			{ x: 61, y: 22, r: 3, color: '#00ff00', ringed: true },
			{ x: 101, y: 32, r: 3, color: '#ffffff', ringed: false }
		]);
	});

	it('fades the trail in from the oldest step: the newest of row 3 has alpha 0.195, a full window 0.65', () => {
		const o = overlay({ points: moving(20) });
		const p = preparePoseOverlay(o);
		const early = recordingContext();
		drawPoseOverlay(early.ctx, p, o, 3, { ...base, trail: 'ground' });
		const wither = early.lines.filter((l) => l.color === '#ff0000');
		expect(wither.map((l) => l.alpha)).toEqual([0.065, 0.13, 0.195].map((a) => expect.closeTo(a, 10)));
		expect(early.raw.globalAlpha).toBe(1);
		const full = recordingContext();
		drawPoseOverlay(full.ctx, p, o, 15, { ...base, trail: 'ground' });
		expect(full.lines.filter((l) => l.color === '#ff0000')).toHaveLength(10);
		expect(full.lines.at(-1)!.alpha).toBeCloseTo(0.65, 10);
		expect(full.raw.lineWidth).toBeCloseTo(2.1, 10);
	});

	it('moves earlier rows by the crop for "ground" and by the centre for "horse"', () => {
		const rows = moving(3);
		const o = overlay({
			bodyparts: ['wither', 'croup'],
			points: rows,
			crop: [
				[0, 0],
				[100, 0],
				[200, 0]
			]
		});
		const p = preparePoseOverlay(o);
		const ground = recordingContext();
		drawPoseOverlay(ground.ctx, p, o, 2, { ...base, trail: 'ground', points: false });
		// Row 1 seen from row 2's picture: x + crop 100 − crop 200.
		expect(ground.lines[1]!.from[0]).toBeCloseTo(p.pos[1 * 2 * 2] - 100, 4);
		const horse = recordingContext();
		drawPoseOverlay(horse.ctx, p, o, 2, { ...base, trail: 'horse', points: false });
		// The centre moves with the points, so relative to the horse the trail stands still.
		for (const l of horse.lines) expect(l.from[0]).toBeCloseTo(l.to[0], 4);
		expect(horse.circles).toEqual([]);
	});

	it('draws no trail step across a seam nor where the centre is missing', () => {
		const o = overlay({
			points: moving(12),
			sourceRanges: [
				[0, 0, 5],
				[6, 50, 55]
			]
		});
		const p = preparePoseOverlay(o);
		const seam = recordingContext();
		drawPoseOverlay(seam.ctx, p, o, 9, { ...base, trail: 'ground' });
		// Rows 6..9 lie in the current run: three steps per point.
		expect(seam.lines.filter((l) => l.color === '#ff0000')).toHaveLength(3);
		const lost = overlay({ bodyparts: ['nose'], points: moving(5).map((r) => r.slice(0, 2)) });
		const none = recordingContext();
		drawPoseOverlay(none.ctx, preparePoseOverlay(lost), lost, 4, { ...base, trail: 'horse' });
		expect(none.lines).toEqual([]);
		expect(none.circles).toHaveLength(1);
	});

	it('draws nothing with the points off and no trail', () => {
		const o = overlay({ points: moving(3) });
		const { ctx, lines, circles } = recordingContext();
		drawPoseOverlay(ctx, preparePoseOverlay(o), o, 2, { ...base, points: false, trail: 'none' });
		expect([lines, circles]).toEqual([[], []]);
	});
});

describe('bodyPartLabel', () => {
	const catalogue: Record<string, string> = {
		'analysisComponents.bodyParts.frontfoot': 'Front foot',
		'analysisComponents.bodyParts.wither': 'Withers',
		'analysisComponents.fetlockComparison.left': 'Left',
		'analysisComponents.fetlockComparison.right': 'Right'
	};
	const t = (key: string) => catalogue[key] ?? key;

	it.each([
		['leftfrontfoot', 'Front foot (left)'],
		['wither', 'Withers'],
		['rightpaw', 'paw (right)'],
		['tail', 'tail'],
		['left', 'left']
	])('%s reads %s', (name, label) => {
		expect(bodyPartLabel(name, t)).toBe(label);
	});
});
