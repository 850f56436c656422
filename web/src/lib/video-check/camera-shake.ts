// Camera shake, drift and background speed from the host's motion probes:
// three small gray frames a thirtieth of a second apart at about 24 sampled
// frames. Only the background counts (the horse and person boxes are masked
// out); shifts come from a masked two-level Lucas–Kanade registration and,
// against the first probe, from a block search refined by Lucas–Kanade.
import {
	checkMessage,
	type CameraShake,
	type CheckMessage,
	type Detection,
	type FrameDetections,
	type MotionProbe
} from './report';

export const shakeLimits = {
	boxGrowth: 1.15,
	leastBackground: 0.25,
	leastProbeSide: 16,
	leastTimes: 3,
	iterations: 8,
	convergence: 0.01,
	leastDeterminant: 1e-6,
	leastGradient: 1,
	leastOverlap: 0.4,
	leastShakeValues: 4,
	marginMs: 1000,
	driftLimit: (3 / 65) * 1.3,
	fastLimit: (0.35 / ((65 * Math.PI) / 180)) * 1.3,
	leastCount: 2,
	shakyMedian: 20
} as const;

/** A probe with the boxes of its sampled frame: horse boxes, then person boxes. */
export interface ProbeWithBoxes {
	motion: MotionProbe;
	boxes: readonly Detection[];
	/** The sampled frame's time. */
	timeMs: number;
}

/** A probe's three frames, smoothed, as 32-bit float images. */
export interface DecodedProbe {
	width: number;
	height: number;
	timesMs: readonly number[];
	frames: [Float32Array, Float32Array, Float32Array];
}

export type Shift = [number, number];

interface Velocities {
	va: Shift;
	vb: Shift;
}

function decodeBase64(text: string): Uint8Array | null {
	try {
		const binary = atob(text);
		const bytes = new Uint8Array(binary.length);
		for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
		return bytes;
	} catch {
		return null;
	}
}

/** Mean over each pixel and those of its eight neighbours that lie inside the image. */
function smooth3x3(src: Uint8Array, offset: number, width: number, height: number): Float32Array {
	const out = new Float32Array(width * height);
	for (let y = 0; y < height; y++) {
		for (let x = 0; x < width; x++) {
			let sum = 0;
			let count = 0;
			for (let dy = -1; dy <= 1; dy++) {
				const yy = y + dy;
				if (yy < 0 || yy >= height) continue;
				for (let dx = -1; dx <= 1; dx++) {
					const xx = x + dx;
					if (xx < 0 || xx >= width) continue;
					sum += src[offset + yy * width + xx]!;
					count++;
				}
			}
			out[y * width + x] = sum / count;
		}
	}
	return out;
}

export function decodeProbe(probe: MotionProbe | null | undefined): DecodedProbe | null {
	if (!probe || !Array.isArray(probe.timesMs) || probe.timesMs.length < shakeLimits.leastTimes) return null;
	const { width, height } = probe;
	if (!Number.isInteger(width) || !Number.isInteger(height)) return null;
	if (width < shakeLimits.leastProbeSide || height < shakeLimits.leastProbeSide) return null;
	if (typeof probe.frames !== 'string') return null;
	const bytes = decodeBase64(probe.frames);
	const size = width * height;
	if (!bytes || bytes.length < size * 3) return null;
	return {
		width,
		height,
		timesMs: probe.timesMs,
		frames: [
			smooth3x3(bytes, 0, width, height),
			smooth3x3(bytes, size, width, height),
			smooth3x3(bytes, 2 * size, width, height)
		]
	};
}

/** 1 for background, 0 under each box grown by 1.15 in width and height. */
export function backgroundMask(boxes: readonly Detection[], width: number, height: number): Float32Array {
	const mask = new Float32Array(width * height).fill(1);
	for (const box of boxes) {
		const halfW = (shakeLimits.boxGrowth * box.w) / 2;
		const halfH = (shakeLimits.boxGrowth * box.h) / 2;
		const x0 = Math.max(0, Math.floor((box.cx - halfW) * width));
		const x1 = Math.min(width - 1, Math.ceil((box.cx + halfW) * width));
		const y0 = Math.max(0, Math.floor((box.cy - halfH) * height));
		const y1 = Math.min(height - 1, Math.ceil((box.cy + halfH) * height));
		for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) mask[y * width + x] = 0;
	}
	return mask;
}

function maskUsable(mask: Float32Array): boolean {
	let sum = 0;
	for (const v of mask) sum += v;
	return mask.length > 0 && sum / mask.length >= shakeLimits.leastBackground;
}

function halve(image: Float32Array, width: number, height: number, isMask = false) {
	const w = Math.floor(width / 2);
	const h = Math.floor(height / 2);
	const out = new Float32Array(w * h);
	for (let y = 0; y < h; y++) {
		for (let x = 0; x < w; x++) {
			const i = 2 * y * width + 2 * x;
			const a = image[i]!;
			const b = image[i + 1]!;
			const c = image[i + width]!;
			const d = image[i + width + 1]!;
			out[y * w + x] = isMask ? (a === 1 && b === 1 && c === 1 && d === 1 ? 1 : 0) : (a + b + c + d) / 4;
		}
	}
	return { image: out, width: w, height: h };
}

function withoutMean(image: Float32Array, mask: Float32Array): Float32Array {
	let sum = 0;
	let count = 0;
	for (let i = 0; i < image.length; i++) {
		if (mask[i] === 1) {
			sum += image[i]!;
			count++;
		}
	}
	const mean = count > 0 ? sum / count : 0;
	return image.map((v) => v - mean);
}

/** Bilinear sample, or null when the position's 2 × 2 block leaves the image. */
function sample(image: Float32Array, width: number, height: number, x: number, y: number): number | null {
	const x0 = Math.floor(x);
	const y0 = Math.floor(y);
	if (x0 < 0 || y0 < 0 || x0 >= width - 1 || y0 >= height - 1) return null;
	const fx = x - x0;
	const fy = y - y0;
	const i = y0 * width + x0;
	const top = image[i]! * (1 - fx) + image[i + 1]! * fx;
	const bottom = image[i + width]! * (1 - fx) + image[i + width + 1]! * fx;
	return top * (1 - fy) + bottom * fy;
}

/**
 * The shift d with B(p + d) ≈ A(p) over the background, iterated from `start`;
 * null when the background has too little texture to tell.
 */
export function lucasKanade(
	a: Float32Array,
	b: Float32Array,
	mask: Float32Array,
	width: number,
	height: number,
	start: Shift = [0, 0]
): Shift | null {
	let [dx, dy] = start;
	for (let iteration = 0; iteration < shakeLimits.iterations; iteration++) {
		let sxx = 0;
		let sxy = 0;
		let syy = 0;
		let sxe = 0;
		let sye = 0;
		for (let y = 1; y <= height - 2; y++) {
			for (let x = 1; x <= width - 2; x++) {
				const i = y * width + x;
				if (mask[i] !== 1) continue;
				const shifted = sample(b, width, height, x + dx, y + dy);
				if (shifted === null) continue;
				const gx = (a[i + 1]! - a[i - 1]!) / 2;
				const gy = (a[i + width]! - a[i - width]!) / 2;
				const e = shifted - a[i]!;
				sxx += gx * gx;
				sxy += gx * gy;
				syy += gy * gy;
				sxe += gx * e;
				sye += gy * e;
			}
		}
		const det = sxx * syy - sxy * sxy;
		if (det < shakeLimits.leastDeterminant || Math.min(sxx, syy) < shakeLimits.leastGradient) return null;
		const ux = -(syy * sxe - sxy * sye) / det;
		const uy = -(sxx * sye - sxy * sxe) / det;
		dx += ux;
		dy += uy;
		if (Math.abs(ux) < shakeLimits.convergence && Math.abs(uy) < shakeLimits.convergence) break;
	}
	return [dx, dy];
}

/** Two levels: half resolution from (0, 0), then full resolution from twice that. */
export function trackShift(
	a: Float32Array,
	b: Float32Array,
	mask: Float32Array,
	width: number,
	height: number
): Shift | null {
	const ha = halve(a, width, height);
	const hb = halve(b, width, height);
	const hm = halve(mask, width, height, true);
	const coarse = lucasKanade(ha.image, hb.image, hm.image, ha.width, ha.height);
	if (!coarse) return null;
	return lucasKanade(a, b, mask, width, height, [2 * coarse[0], 2 * coarse[1]]);
}

/** Background velocities from frame 0 to 1 and 1 to 2, frame widths per second. */
export function probeVelocities(probe: DecodedProbe, mask: Float32Array): Velocities | null {
	const { width, height, frames, timesMs } = probe;
	const dt1 = (timesMs[1]! - timesMs[0]!) / 1000;
	const dt2 = (timesMs[2]! - timesMs[1]!) / 1000;
	if (!(dt1 > 0) || !(dt2 > 0)) return null;
	const d01 = trackShift(frames[0], frames[1], mask, width, height);
	if (!d01) return null;
	const d12 = trackShift(frames[1], frames[2], mask, width, height);
	if (!d12) return null;
	return {
		va: [d01[0] / width / dt1, d01[1] / width / dt1],
		vb: [d12[0] / width / dt2, d12[1] / width / dt2]
	};
}

/** Change of the background velocity over the probe, frame widths per second squared. */
export function probeShake(probe: ProbeWithBoxes): number | null {
	const decoded = decodeProbe(probe.motion);
	if (!decoded) return null;
	const mask = backgroundMask(probe.boxes, decoded.width, decoded.height);
	if (!maskUsable(mask)) return null;
	const velocities = probeVelocities(decoded, mask);
	if (!velocities) return null;
	const { va, vb } = velocities;
	const halfSpan = (decoded.timesMs[2]! - decoded.timesMs[0]!) / 2000;
	return Math.hypot(vb[0] - va[0], vb[1] - va[1]) / halfSpan;
}

function percentile(sorted: readonly number[], fraction: number): number {
	const position = fraction * (sorted.length - 1);
	const lo = Math.floor(position);
	const hi = Math.ceil(position);
	return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (position - lo);
}

/** Median and 75th percentile of the probes' shake; null with fewer than 4 values. */
export function measureCameraShake(
	probes: readonly ProbeWithBoxes[]
): Pick<CameraShake, 'median' | 'p75' | 'probes'> | null {
	const values = probes
		.map(probeShake)
		.filter((v): v is number => v !== null && Number.isFinite(v))
		.sort((a, b) => a - b);
	if (values.length < shakeLimits.leastShakeValues) return null;
	return { median: percentile(values, 0.5), p75: percentile(values, 0.75), probes: values.length };
}

/**
 * The shift of F against the reference R: an exhaustive block search at half
 * resolution, refined by Lucas–Kanade at full resolution; null when no shift
 * compares enough background.
 */
export function matchToReference(
	reference: Float32Array,
	frame: Float32Array,
	mask: Float32Array,
	width: number,
	height: number
): Shift | null {
	const hm = halve(mask, width, height, true);
	const hr = withoutMean(halve(reference, width, height).image, hm.image);
	const hf = withoutMean(halve(frame, width, height).image, hm.image);
	const w = hm.width;
	const h = hm.height;
	let n = 0;
	for (const v of hm.image) if (v === 1) n++;
	const radius = Math.max(2, Math.round(0.25 * w));

	let best: Shift | null = null;
	let bestMean = Infinity;
	for (let sy = -radius; sy <= radius; sy++) {
		for (let sx = -radius; sx <= radius; sx++) {
			let sum = 0;
			let count = 0;
			for (let y = Math.max(0, -sy); y < Math.min(h, h - sy); y++) {
				for (let x = Math.max(0, -sx); x < Math.min(w, w - sx); x++) {
					const i = y * w + x;
					if (hm.image[i] !== 1) continue;
					sum += Math.abs(hr[i]! - hf[(y + sy) * w + x + sx]!);
					count++;
				}
			}
			if (count === 0 || count < shakeLimits.leastOverlap * n) continue;
			const mean = sum / count;
			if (mean < bestMean) {
				bestMean = mean;
				best = [2 * sx, 2 * sy];
			}
		}
	}
	if (!best) return null;
	const refined = lucasKanade(withoutMean(reference, mask), withoutMean(frame, mask), mask, width, height, best);
	return refined ?? best;
}

/** Drifts against the first usable probe (frame widths) and background speeds (frame widths per second). */
export function driftAndSpeeds(probes: readonly ProbeWithBoxes[]): { drifts: number[]; speeds: number[] } {
	const drifts: number[] = [];
	const speeds: number[] = [];
	let reference: { frame: Float32Array; boxes: readonly Detection[]; width: number; height: number } | null = null;
	for (const probe of probes) {
		const decoded = decodeProbe(probe.motion);
		if (!decoded) continue;
		const { width, height } = decoded;
		const mask = backgroundMask(probe.boxes, width, height);
		if (!maskUsable(mask)) continue;
		const velocities = probeVelocities(decoded, mask);
		if (velocities) {
			speeds.push((Math.hypot(...velocities.va) + Math.hypot(...velocities.vb)) / 2);
		}
		if (!reference) {
			reference = { frame: decoded.frames[0], boxes: probe.boxes, width, height };
			continue;
		}
		if (width !== reference.width || height !== reference.height) continue;
		const both = backgroundMask([...reference.boxes, ...probe.boxes], width, height);
		if (!maskUsable(both)) continue;
		const shift = matchToReference(reference.frame, decoded.frames[0], both, width, height);
		if (shift) drifts.push(Math.hypot(...shift) / width);
	}
	return { drifts, speeds };
}

/** The frames' probes, each with its frame's horse boxes then person boxes. */
export function probesOfFrames(frames: readonly FrameDetections[]): ProbeWithBoxes[] {
	return frames
		.filter((frame) => frame.motion)
		.map((frame) => ({
			motion: frame.motion!,
			boxes: [...(frame.horses ?? []), ...(frame.persons ?? [])],
			timeMs: frame.timeMs
		}));
}

/**
 * The report's camera measurement and its message (at most one), or null when
 * fewer than 4 probes could be measured.
 */
export function assessCamera(
	frames: readonly FrameDetections[],
	durationMs: number
): { cameraShake: CameraShake; message: CheckMessage | null } | null {
	const probes = probesOfFrames(frames);
	const summary = measureCameraShake(probes);
	if (!summary) return null;
	const inner = probes.filter((p) => p.timeMs >= shakeLimits.marginMs && p.timeMs <= durationMs - shakeLimits.marginMs);
	const { drifts, speeds } = driftAndSpeeds(inner);
	const sorted = [...drifts].sort((a, b) => b - a);
	const drift = sorted.length >= shakeLimits.leastCount ? sorted[1]! : 0;
	const fastProbes = speeds.filter((s) => s > shakeLimits.fastLimit).length;
	const cameraShake: CameraShake = { ...summary, drift, fastProbes };
	let message: CheckMessage | null = null;
	if (drift > shakeLimits.driftLimit || fastProbes >= shakeLimits.leastCount)
		message = checkMessage('error', 'cameraMoved');
	else if (summary.median >= shakeLimits.shakyMedian) message = checkMessage('warning', 'cameraShaky');
	return { cameraShake, message };
}
