// Appearance and contrast: does the horse's coat stand out from what is behind
// it, and is the picture light enough? Judged per frame on the host's colour
// grid in CIE L*a*b*, then summed up over the video as sustained stretches.
// Loaded on demand by the check; only the two operations are meant for callers.
import type { AppearanceGrid, ContrastInterval, ContrastIssue, ContrastSummary, Detection } from './report';

type Region = readonly [number, number, number, number];

const appearanceRules = {
	version: 'appearance-grid-v2',
	grid: { cols: 24, rows: 20, extent: [-0.25, -0.12, 1.25, 1.05] },
	minimumBoxSpan: 0.08,
	edgeMargin: 0.02,
	minimumSideViewAspect: 1.15,
	deltaE: 18,
	minimumCoatCoherence: 0.6,
	minimumRegionSamples: 6,
	regions: {
		coat: [0.35, 0.25, 0.65, 0.5],
		aboveBack: [0.3, -0.12, 0.7, -0.02],
		betweenLegs: [0.38, 0.7, 0.62, 0.97],
		leftBody: [-0.24, 0.15, -0.04, 0.55],
		rightBody: [1.04, 0.15, 1.24, 0.55],
		leftLegs: [-0.24, 0.55, -0.04, 0.97],
		rightLegs: [1.04, 0.55, 1.24, 0.97]
	} satisfies Record<string, Region>,
	lowContrast: { aboveBack: 0.7, bodySide: 0.7 },
	sideContrast: { bodySide: 0.9 },
	minimumAssessableFrames: 6,
	sustained: { windowSeconds: 3, minimumLowShare: 0.8, minimumJudgedShare: 0.7 },
	code: 'backgroundLowContrast',
	darkness: { percentile: 90, maximumLightness: 25, code: 'videoTooDark' }
} as const;

const VERSION = appearanceRules.version;
const TOLERANCE = 1e-9;

export type AppearanceRegionName = 'aboveBack' | 'betweenLegs' | 'leftBody' | 'rightBody' | 'leftLegs' | 'rightLegs';
const OTHER_REGIONS: readonly AppearanceRegionName[] = [
	'aboveBack',
	'betweenLegs',
	'leftBody',
	'rightBody',
	'leftLegs',
	'rightLegs'
];

export interface AppearanceAssessment {
	status: 'unknown' | 'low_contrast' | 'clear';
	version: string;
	lightness?: number | null;
	coatCoherence?: number;
	regions?: Record<AppearanceRegionName, number | null>;
	sidesMatch?: boolean;
}

type Lab = [number, number, number];

function srgbToLab(rgb: readonly number[]): Lab {
	const linear = rgb.map((channel) => {
		const c = channel / 255;
		return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
	});
	const [r, g, b] = linear as [number, number, number];
	const x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
	const y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
	const z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
	const f = (t: number) => (t > (6 / 29) ** 3 ? Math.cbrt(t) : t / (3 * (6 / 29) ** 2) + 4 / 29);
	return [116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))];
}

function deltaE(a: Lab, b: Lab): number {
	return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

function median(values: readonly number[]): number | null {
	if (values.length === 0) return null;
	const sorted = [...values].sort((a, b) => a - b);
	const mid = sorted.length >> 1;
	return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function percentile(values: readonly number[], p: number): number {
	const sorted = [...values].sort((a, b) => a - b);
	const position = (p / 100) * (sorted.length - 1);
	const lo = Math.floor(position);
	const hi = Math.ceil(position);
	return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (position - lo);
}

function isValidGrid(grid: AppearanceGrid | null | undefined): grid is AppearanceGrid {
	if (!grid || typeof grid !== 'object') return false;
	const { cols, rows } = appearanceRules.grid;
	if (grid.version !== VERSION || grid.cols !== cols || grid.rows !== rows) return false;
	if (!Array.isArray(grid.cells) || grid.cells.length !== cols * rows) return false;
	if (!Array.isArray(grid.extent) || grid.extent.length !== 4 || !grid.extent.every(Number.isFinite)) return false;
	return grid.cells.every(
		(cell) =>
			cell === null ||
			(Array.isArray(cell) &&
				cell.length === 3 &&
				cell.every((v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 255))
	);
}

/** L*a*b* of the non-null cells whose centre lies within the region, bounds included. */
function regionCells(grid: AppearanceGrid, region: Region): Lab[] {
	const [ex0, ey0, ex1, ey1] = grid.extent as [number, number, number, number];
	const [x0, y0, x1, y1] = region;
	const out: Lab[] = [];
	for (let r = 0; r < grid.rows; r++) {
		const y = ey0 + ((r + 0.5) / grid.rows) * (ey1 - ey0);
		if (y < y0 || y > y1) continue;
		for (let c = 0; c < grid.cols; c++) {
			const x = ex0 + ((c + 0.5) / grid.cols) * (ex1 - ex0);
			if (x < x0 || x > x1) continue;
			const cell = grid.cells[r * grid.cols + c];
			if (cell) out.push(srgbToLab(cell));
		}
	}
	return out;
}

function gridLightness(grid: AppearanceGrid): number | null {
	const lightness = grid.cells.filter((cell): cell is number[] => cell !== null).map((cell) => srgbToLab(cell)[0]);
	if (lightness.length < appearanceRules.minimumRegionSamples) return null;
	return percentile(lightness, appearanceRules.darkness.percentile);
}

/** Judges one frame from its grid, its single horse box and the picture's aspect ratio. */
export function assessAppearance(
	grid: AppearanceGrid | null | undefined,
	box: Detection | null | undefined,
	aspect: number = 16 / 9
): AppearanceAssessment {
	if (!isValidGrid(grid) || !box) return { status: 'unknown', version: VERSION };
	const lightness = gridLightness(grid);
	const fallback: AppearanceAssessment = { status: 'unknown', version: VERSION, lightness };

	const { cx, cy, w, h } = box;
	if (![cx, cy, w, h].every((v) => typeof v === 'number' && Number.isFinite(v))) return fallback;
	if (Math.min(w, h) < appearanceRules.minimumBoxSpan) return fallback;
	if (cx - w / 2 < appearanceRules.edgeMargin || cx + w / 2 > 1 - appearanceRules.edgeMargin) return fallback;
	if ((w * aspect) / h < appearanceRules.minimumSideViewAspect) return fallback;

	const coat = regionCells(grid, appearanceRules.regions.coat);
	if (coat.length < appearanceRules.minimumRegionSamples) return fallback;
	const coatColour: Lab = [0, 1, 2].map((i) => median(coat.map((lab) => lab[i]!))!) as Lab;
	const close = (cells: Lab[]) =>
		cells.filter((lab) => deltaE(lab, coatColour) <= appearanceRules.deltaE).length / cells.length;

	const coatCoherence = close(coat);
	if (coatCoherence < appearanceRules.minimumCoatCoherence) return { ...fallback, coatCoherence };

	const regions = {} as Record<AppearanceRegionName, number | null>;
	for (const name of OTHER_REGIONS) {
		const cells = regionCells(grid, appearanceRules.regions[name]);
		regions[name] = cells.length >= appearanceRules.minimumRegionSamples ? close(cells) : null;
	}
	const bodySide = Math.max(regions.leftBody ?? 0, regions.rightBody ?? 0);
	const low =
		(regions.aboveBack ?? 0) >= appearanceRules.lowContrast.aboveBack &&
		bodySide >= appearanceRules.lowContrast.bodySide;
	return {
		status: low ? 'low_contrast' : 'clear',
		version: VERSION,
		lightness,
		coatCoherence,
		regions,
		sidesMatch: bodySide >= appearanceRules.sideContrast.bodySide
	};
}

type TimedAssessment = AppearanceAssessment & { seconds: number };

function sustainedIntervals(
	frames: readonly TimedAssessment[],
	frameStep: number,
	test: (frame: TimedAssessment) => boolean
): ContrastInterval[] {
	const { windowSeconds, minimumLowShare, minimumJudgedShare } = appearanceRules.sustained;
	const leastJudged = (minimumJudgedShare * windowSeconds) / frameStep;
	const intervals: ContrastInterval[] = [];
	for (const first of frames) {
		const window = frames.filter(
			(f) =>
				f.status !== 'unknown' && f.seconds >= first.seconds && f.seconds < first.seconds + windowSeconds - TOLERANCE
		);
		const matching = window.filter(test);
		if (window.length === 0 || window.length < leastJudged - TOLERANCE) continue;
		if (matching.length / window.length < minimumLowShare) continue;
		const candidate = {
			startSeconds: matching[0]!.seconds,
			endSeconds: matching[matching.length - 1]!.seconds + frameStep
		};
		const last = intervals[intervals.length - 1];
		if (last && last.endSeconds >= candidate.startSeconds - TOLERANCE) {
			last.endSeconds = Math.max(last.endSeconds, candidate.endSeconds);
		} else {
			intervals.push(candidate);
		}
	}
	return intervals;
}

/** Sustained low contrast, side matching and darkness over the frames of a video. */
export function summarizeContrast(frames: readonly TimedAssessment[], frameStep: number): ContrastSummary {
	const judged = frames.filter((f) => f.status !== 'unknown');
	const lowContrastFrames = judged.filter((f) => f.status === 'low_contrast').length;
	const intervals = sustainedIntervals(frames, frameStep, (f) => f.status === 'low_contrast');
	const sideIntervals = sustainedIntervals(frames, frameStep, (f) => f.sidesMatch === true);

	const issues: ContrastIssue[] = [];
	if (judged.length >= appearanceRules.minimumAssessableFrames) {
		if (intervals.length > 0) issues.push({ code: appearanceRules.code, severity: 'error', causeEstablished: false });
		else if (sideIntervals.length > 0) {
			issues.push({ code: appearanceRules.code, severity: 'warning', causeEstablished: false });
		}
	}
	const lightnessValues = frames
		.map((f) => f.lightness)
		.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
	const lightness = median(lightnessValues);
	if (
		lightnessValues.length >= appearanceRules.minimumAssessableFrames &&
		lightness !== null &&
		lightness < appearanceRules.darkness.maximumLightness
	) {
		issues.push({ code: appearanceRules.darkness.code, severity: 'error', causeEstablished: false });
	}

	return {
		version: VERSION,
		assessableFrames: judged.length,
		unknownFrames: frames.length - judged.length,
		lowContrastFrames,
		lowContrastFraction: judged.length > 0 ? lowContrastFrames / judged.length : 0,
		sideMatchFrames: judged.filter((f) => f.sidesMatch === true).length,
		lightness: lightness === null ? null : Math.round(lightness * 10) / 10,
		lightFrames: frames.filter((f) => typeof f.lightness === 'number').length,
		intervals,
		sideIntervals,
		issues
	};
}
