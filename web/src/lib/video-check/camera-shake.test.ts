import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
	assessCamera,
	backgroundMask,
	decodeProbe,
	driftAndSpeeds,
	lucasKanade,
	matchToReference,
	measureCameraShake,
	probeShake,
	shakeLimits,
	trackShift,
	type ProbeWithBoxes
} from './camera-shake';
import type { Detection, FrameDetections, MotionProbe } from './report';

const W = 96;
const H = 54;

/** A smooth random texture: a sum of plane waves of 7 to 30 pixel wavelength, seeded. */
function texture(seed: number): (x: number, y: number) => number {
	let state = seed;
	const random = () => {
		state = (state * 1103515245 + 12345) % 2147483648;
		return state / 2147483648;
	};
	const waves = Array.from({ length: 12 }, () => {
		const wavelength = 7 + random() * 23;
		const angle = random() * Math.PI * 2;
		const k = (2 * Math.PI) / wavelength;
		return {
			kx: k * Math.cos(angle),
			ky: k * Math.sin(angle),
			phase: random() * Math.PI * 2,
			amplitude: 6 + random() * 8
		};
	});
	return (x, y) => 128 + waves.reduce((sum, w) => sum + w.amplitude * Math.sin(w.kx * x + w.ky * y + w.phase), 0);
}

/** The texture moved by (dx, dy) pixels, as a float image. */
function shifted(f: (x: number, y: number) => number, dx: number, dy: number, width = W, height = H): Float32Array {
	const out = new Float32Array(width * height);
	for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) out[y * width + x] = f(x - dx, y - dy);
	return out;
}

/** A probe as the host sends it: three 8-bit frames of the texture at the given offsets. */
function probe(
	f: (x: number, y: number) => number,
	offsets: [number, number][],
	timeMs = 0,
	width = W,
	height = H
): MotionProbe {
	const bytes = new Uint8Array(width * height * 3);
	offsets.forEach(([dx, dy], k) => {
		const image = shifted(f, dx, dy, width, height);
		for (let i = 0; i < image.length; i++)
			bytes[k * width * height + i] = Math.max(0, Math.min(255, Math.round(image[i]!)));
	});
	return {
		width,
		height,
		timesMs: [timeMs, timeMs + 1000 / 30, timeMs + 2000 / 30],
		frames: Buffer.from(bytes).toString('base64')
	};
}

const HORSE: Detection = { cx: 0.5, cy: 0.55, w: 0.3, h: 0.4 };
const withBoxes = (motion: MotionProbe, timeMs: number, boxes: Detection[] = [HORSE]): ProbeWithBoxes => ({
	motion,
	boxes,
	timeMs
});
const FULL = new Float32Array(W * H).fill(1);

describe('shift recovery on shifted noise', () => {
	const f = texture(7);

	it.each([
		[0.4, -0.3],
		[1.3, 0.7],
		[-2.6, 1.9],
		[3.5, -2.2]
	])('recovers a shift of (%f, %f) within 0.05 pixel', (dx, dy) => {
		const [ex, ey] = trackShift(shifted(f, 0, 0), shifted(f, dx, dy), FULL, W, H)!;
		expect(Math.abs(ex - dx)).toBeLessThan(0.05);
		expect(Math.abs(ey - dy)).toBeLessThan(0.05);
	});

	it('finds a small shift in one level and fails on a flat picture', () => {
		const [ex, ey] = lucasKanade(shifted(f, 0, 0), shifted(f, 0.3, 0.2), FULL, W, H)!;
		expect(ex).toBeCloseTo(0.3, 1);
		expect(ey).toBeCloseTo(0.2, 1);
		const flat = new Float32Array(W * H).fill(90);
		expect(lucasKanade(flat, flat, FULL, W, H)).toBeNull();
		// Stripes that only vary across x leave y undetermined.
		const stripes = shifted((x) => 128 + 40 * Math.sin(x / 3), 0, 0);
		expect(lucasKanade(stripes, stripes, FULL, W, H)).toBeNull();
	});

	it('follows the background, not a horse moving the other way under the mask', () => {
		const g = texture(99);
		const box = { x0: 30, x1: 66, y0: 10, y1: 44 };
		const scene = (bg: number, horse: number) => {
			const out = shifted(f, bg, 0);
			const fg = shifted(g, horse, 0);
			for (let y = box.y0; y <= box.y1; y++)
				for (let x = box.x0; x <= box.x1; x++) out[y * W + x] = fg[y * W + x]! * 1.5;
			return out;
		};
		const mask = backgroundMask([{ cx: 48 / W, cy: 27 / H, w: 36 / W / 1.15 + 0.04, h: 34 / H / 1.15 + 0.04 }], W, H);
		const [ex] = trackShift(scene(0, 0), scene(1, -3), mask, W, H)!;
		expect(Math.abs(ex - 1)).toBeLessThan(0.1);
	});

	it('matches a frame against the reference over a shift larger than Lucas–Kanade reaches', () => {
		const [sx, sy] = matchToReference(shifted(f, 0, 0), shifted(f, 9.4, -5.2), FULL, W, H)!;
		expect(Math.abs(sx - 9.4)).toBeLessThan(0.1);
		expect(Math.abs(sy + 5.2)).toBeLessThan(0.1);
	});
});

describe('background mask', () => {
	it('grows each box by 1.15 and clamps it to the image', () => {
		const mask = backgroundMask([{ cx: 0.5, cy: 0.5, w: 0.2, h: 0.2 }], 20, 20);
		const row = Array.from(mask.slice(10 * 20, 11 * 20));
		// Columns floor((0.5 − 0.115) × 20) = 7 to ceil((0.5 + 0.115) × 20) = 13 are covered.
		expect(row).toEqual([1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1]);
		const edge = backgroundMask([{ cx: 0, cy: 0, w: 0.2, h: 0.2 }], 20, 20);
		expect(edge[0]).toBe(0);
		expect(edge[3 * 20 + 3]).toBe(0);
		expect(edge[4 * 20 + 4]).toBe(1);
	});
});

describe('probe shake', () => {
	const f = texture(3);

	it.each<[string, boolean, MotionProbe]>([
		[
			'a steady probe',
			true,
			probe(f, [
				[0, 0],
				[0, 0],
				[0, 0]
			])
		],
		[
			'a probe 15 pixels high',
			false,
			probe(
				f,
				[
					[0, 0],
					[0, 0],
					[0, 0]
				],
				0,
				96,
				15
			)
		],
		[
			'a probe with two times',
			false,
			{
				...probe(f, [
					[0, 0],
					[0, 0],
					[0, 0]
				]),
				timesMs: [0, 33]
			}
		],
		[
			'a probe with equal times',
			false,
			{
				...probe(f, [
					[0, 0],
					[0, 0],
					[0, 0]
				]),
				timesMs: [10, 10, 10]
			}
		],
		[
			'a probe with too few bytes',
			false,
			{
				...probe(f, [
					[0, 0],
					[0, 0],
					[0, 0]
				]),
				frames: Buffer.from(new Uint8Array(100)).toString('base64')
			}
		],
		[
			'a probe whose text is no Base64',
			false,
			{
				...probe(f, [
					[0, 0],
					[0, 0],
					[0, 0]
				]),
				frames: '!!'
			}
		]
	])('%s gives a value: %s', (_name, measured, motion) => {
		expect(probeShake(withBoxes(motion, 0)) !== null).toBe(measured);
	});

	it('gives no value when the grown boxes leave less than a quarter of background', () => {
		const motion = probe(f, [
			[0, 0],
			[0, 0],
			[0, 0]
		]);
		expect(probeShake(withBoxes(motion, 0, [{ cx: 0.5, cy: 0.5, w: 0.8, h: 0.8 }]))).toBeNull();
		expect(probeShake(withBoxes(motion, 0, [{ cx: 0.5, cy: 0.5, w: 0.6, h: 0.6 }]))).not.toBeNull();
	});

	it('is small for a steady pan and large for a jolt', () => {
		const pan = probeShake(
			withBoxes(
				probe(f, [
					[0, 0],
					[1, 0],
					[2, 0]
				]),
				0
			)
		)!;
		const jolt = probeShake(
			withBoxes(
				probe(f, [
					[0, 0],
					[2, 0],
					[0, 0]
				]),
				0
			)
		)!;
		expect(pan).toBeLessThan(1);
		// 2 pixels there and back in a thirtieth of a second each: 2 × 2 × 30 / 96 / (1 / 30) = 37.5.
		expect(jolt).toBeCloseTo(37.5, 0);
	});

	it('decodes the three frames and smooths each by a 3 × 3 mean', () => {
		const bytes = new Uint8Array(16 * 16 * 3);
		bytes[16 * 16 + 0] = 90;
		const decoded = decodeProbe({
			width: 16,
			height: 16,
			timesMs: [0, 33, 66],
			frames: Buffer.from(bytes).toString('base64')
		})!;
		expect(decoded.frames[0][0]).toBe(0);
		// The corner averages over itself and three neighbours.
		expect(decoded.frames[1][0]).toBe(22.5);
		expect(decoded.frames[1][17]).toBe(10);
	});
});

describe('the camera measurement of a check', () => {
	const f = texture(11);
	const durationMs = 24000;
	/** One frame per probe, 1 s apart from 1,000 ms; each probe's three frames at offsets. */
	const framesOf = (
		probes: { offsets: [number, number][]; timeMs?: number; boxes?: Detection[]; width?: number }[]
	): FrameDetections[] =>
		probes.map((p, i) => ({
			frameIndex: i,
			timeMs: p.timeMs ?? 1000 + i * 1000,
			inferenceMs: 1,
			horses: p.boxes ?? [HORSE],
			persons: [],
			appearance: null,
			motion: probe(f, p.offsets, p.timeMs ?? 1000 + i * 1000, p.width ?? W, H)
		}));
	const still = (dx = 0, dy = 0): { offsets: [number, number][] } => ({
		offsets: [
			[dx, dy],
			[dx, dy],
			[dx, dy]
		]
	});
	const jolt = (a: number): { offsets: [number, number][] } => ({
		offsets: [
			[0, 0],
			[a, 0],
			[0, 0]
		]
	});

	it('needs at least 4 measured probes', () => {
		expect(assessCamera(framesOf([jolt(3), jolt(3), jolt(3)]), durationMs)).toBeNull();
		const four = assessCamera(framesOf([still(), still(), still(), still()]), durationMs)!;
		expect(four.cameraShake.probes).toBe(4);
		expect(four.cameraShake.median).toBeLessThan(0.5);
		expect(four.cameraShake.drift).toBeLessThan(0.005);
		expect(four.message).toBeNull();
	});

	it('takes the median and the 75th percentile with linear interpolation', () => {
		// Jolts of 0, 1, 2 and 3 pixels give shakes of about 0, 18.75, 37.5 and 56.25.
		const probes = framesOf([jolt(0), jolt(1), jolt(2), jolt(3)]);
		const summary = measureCameraShake(
			probes.map((fr) => ({ motion: fr.motion!, boxes: fr.horses, timeMs: fr.timeMs }))
		)!;
		expect(summary.median).toBeCloseTo(28.125, 0);
		expect(summary.p75).toBeCloseTo(42.1875, 0);
	});

	it('calls a median shake of 20 or more shaky when the camera did not move', () => {
		// Jolts of 1.2 pixels: shakes of about 22.5, background speeds of 0.375 frame widths per second.
		const camera = assessCamera(framesOf([jolt(1.2), jolt(1.2), jolt(1.2), jolt(1.2)]), durationMs)!;
		expect(camera.cameraShake.median).toBeCloseTo(22.5, 0);
		expect(camera.cameraShake.fastProbes).toBe(0);
		expect(camera.message).toEqual({ severity: 'warning', code: 'cameraShaky' });
		const calm = assessCamera(framesOf([jolt(0.8), jolt(0.8), jolt(0.8), jolt(0.8)]), durationMs)!;
		expect(calm.message).toBeNull();
	});

	it('calls a slow steady pan a moved camera by its drift, not a shaky one', () => {
		// 1.5 pixels per second over 8 probes: the second largest drift is 9 / 96 ≈ 0.094.
		const pan = Array.from({ length: 8 }, (_, i) => ({
			offsets: [
				[i * 1.5, 0],
				[i * 1.5 + 0.05, 0],
				[i * 1.5 + 0.1, 0]
			] as [number, number][]
		}));
		const camera = assessCamera(framesOf(pan), durationMs)!;
		expect(camera.cameraShake.median).toBeLessThan(2);
		expect(camera.cameraShake.drift).toBeCloseTo(9 / 96, 2);
		expect(camera.cameraShake.fastProbes).toBe(0);
		expect(camera.message).toEqual({ severity: 'error', code: 'cameraMoved' });
	});

	it('ignores one drifting probe: the drift is the second largest', () => {
		const camera = assessCamera(framesOf([still(), still(12, 0), still(1, 0), still(0.5, 0), still()]), durationMs)!;
		expect(camera.cameraShake.drift).toBeCloseTo(1 / 96, 2);
		expect(camera.message).toBeNull();
	});

	it('calls two fast probes a moved camera even without drift, and never adds the shaky warning', () => {
		const fast = {
			offsets: [
				[0, 0],
				[2, 0],
				[4, 0]
			] as [number, number][]
		};
		const camera = assessCamera(framesOf([fast, fast, jolt(1.2), jolt(1.2), jolt(1.2)]), durationMs)!;
		expect(camera.cameraShake.median).toBeGreaterThan(20);
		expect(camera.cameraShake.fastProbes).toBe(2);
		expect(camera.cameraShake.drift).toBeLessThan(0.005);
		expect(camera.message).toEqual({ severity: 'error', code: 'cameraMoved' });
		const oneFast = assessCamera(framesOf([fast, still(), still(), still()]), durationMs)!;
		expect(oneFast.message).toBeNull();
	});

	it('counts probes of the first and last second for the shake only', () => {
		const edges = [
			{ ...still(20, 0), timeMs: 500 },
			still(),
			still(0.2, 0),
			still(),
			{ ...still(20, 0), timeMs: durationMs - 900 },
			{ ...still(20, 0), timeMs: durationMs - 500 }
		];
		const camera = assessCamera(framesOf(edges), durationMs)!;
		expect(camera.cameraShake.probes).toBe(6);
		expect(camera.cameraShake.drift).toBeLessThan(0.01);
		expect(camera.message).toBeNull();
	});

	it('gives a probe of another size than the reference a speed but no drift', () => {
		const fast = {
			offsets: [
				[0, 0],
				[2, 0],
				[4, 0]
			] as [number, number][]
		};
		const frames = framesOf([still(), { ...fast, width: 80 }, still(6, 0), { ...fast, width: 80 }]);
		const probes = frames.map((fr) => withBoxes(fr.motion!, fr.timeMs, fr.horses));
		const { drifts, speeds } = driftAndSpeeds(probes);
		expect(speeds).toHaveLength(4);
		expect(speeds.filter((s) => s > shakeLimits.fastLimit)).toHaveLength(2);
		expect(drifts).toHaveLength(1);
		expect(drifts[0]).toBeCloseTo(6 / 96, 2);
	});

	it('keeps its limits as the formulas give them', () => {
		expect(shakeLimits.driftLimit).toBe(0.060000000000000005);
		expect(shakeLimits.fastLimit).toBe(0.40107045659157625);
	});
});

describe('probes of generated clips', () => {
	const ffmpeg = (args: string[]) => spawnSync('ffmpeg', ['-v', 'error', '-nostdin', ...args], { maxBuffer: 1 << 26 });
	const haveFfmpeg = ffmpeg(['-version']).status === 0;
	let folder = '';

	beforeAll(() => {
		if (!haveFfmpeg) return;
		folder = mkdtempSync(join(tmpdir(), 'velmora-shake-'));
		// A still texture of smoothed noise that the clips look at through a moving window.
		const made = ffmpeg([
			'-f',
			'lavfi',
			'-i',
			'color=c=gray:s=800x240:d=1,noise=alls=100:allf=u,gblur=sigma=2',
			'-frames:v',
			'1',
			join(folder, 'texture.png')
		]);
		expect(made.status, String(made.stderr)).toBe(0);
	});
	afterAll(() => {
		if (folder) rmSync(folder, { recursive: true, force: true });
	});

	/** A 6 s clip looking at the texture through a 320 × 180 window at x(t), and its probes as the host takes them. */
	function probesOfClip(name: string, x: string): FrameDetections[] {
		const clip = join(folder, `${name}.mkv`);
		const made = ffmpeg([
			'-loop',
			'1',
			'-i',
			join(folder, 'texture.png'),
			'-vf',
			`crop=320:180:x='${x}':y=30,format=gray`,
			'-t',
			'6',
			'-r',
			'30',
			'-c:v',
			'ffv1',
			clip
		]);
		expect(made.status, String(made.stderr)).toBe(0);
		// 18 samples at 3 per second, every one probed (24 asked for).
		return Array.from({ length: 18 }, (_, k) => {
			const timeMs = Math.round((k * 6000) / 18);
			const out = ffmpeg([
				'-ss',
				(timeMs / 1000).toFixed(3),
				'-i',
				clip,
				'-an',
				'-sn',
				'-dn',
				'-vf',
				'fps=30,scale=96:54:flags=area,format=gray',
				'-frames:v',
				'3',
				'-f',
				'rawvideo',
				'-'
			]);
			const bytes = out.stdout.subarray(0, 96 * 54 * 3);
			const motion: MotionProbe | null =
				bytes.length === 96 * 54 * 3
					? {
							width: 96,
							height: 54,
							timesMs: [timeMs, timeMs + 1000 / 30, timeMs + 2000 / 30],
							frames: bytes.toString('base64')
						}
					: null;
			return { frameIndex: k, timeMs, inferenceMs: 1, horses: [], persons: [], appearance: null, motion };
		});
	}

	it.skipIf(!haveFfmpeg).each([
		['a still camera', '100', null],
		// One source pixel per frame: a tenth of the view in a second, so it drifts far but never jolts.
		['a slow steady pan', '100+t*30', 'cameraMoved'],
		// Four source pixels there and back every frame: quick jolts, but never fast enough to count as moving.
		['a camera jittering from frame to frame', '100+4*mod(n,2)', 'cameraShaky'],
		['a shaking hand', '100+8*sin(2*PI*t*7)', 'cameraMoved']
	])(
		'%s',
		(_name, x, code) => {
			const frames = probesOfClip(_name.replace(/\W+/g, '-'), x);
			expect(frames.filter((f) => f.motion)).toHaveLength(18);
			const camera = assessCamera(frames, 6000)!;
			expect(camera.cameraShake.probes).toBeGreaterThanOrEqual(16);
			expect(camera.message?.code ?? null).toBe(code);
			if (x.includes('t*30')) {
				expect(camera.cameraShake.median).toBeLessThan(20);
				expect(camera.cameraShake.drift).toBeGreaterThan(shakeLimits.driftLimit);
			}
		},
		60_000
	);
});
