// Builds the report of one check from the host's result document, step by
// step in the order the rules depend on each other. Pure: the host call and
// the on-demand loading of the appearance module live in validate.ts.
import type { assessAppearance, summarizeContrast } from './appearance';
import { assessCamera } from './camera-shake';
import {
	countFrame,
	createTrackSeries,
	fillRanges,
	fillRunLengths,
	measureCentroidMotion,
	measureHorseSize
} from './measures';
import { buildCheckWarnings } from './messages';
import { detectPasses, passLimits } from './passes';
import { createCheckReport, type CheckReport, type Detection, type FrameValidationResult } from './report';

/** What `onFrame` receives while the report is built. */
export interface CheckFrameEvent {
	/** Position in the result's `frames`. */
	frameIndex: number;
	totalFrames: number;
	timeMs: number;
	inferenceMs: number;
	videoWidth: number;
	videoHeight: number;
	/** The frame's horse boxes. */
	detections: Detection[];
	persons: Detection[];
	/** Centre of the horse box when the frame holds exactly one, else null. */
	centroidX: number | null;
	centroidY: number | null;
}

export interface ReportOptions {
	minPassFrames?: number;
	minPassTravel?: number;
	onFrame?: (event: CheckFrameEvent) => void;
}

export interface AppearanceModule {
	assessAppearance: typeof assessAppearance;
	summarizeContrast: typeof summarizeContrast;
}

export function buildCheckReport(
	result: FrameValidationResult,
	options: ReportOptions,
	appearance: AppearanceModule
): CheckReport {
	const frames = result.frames ?? [];
	const n = frames.length;
	const minPassFrames = options.minPassFrames ?? passLimits.minPassFrames;
	const minPassTravel = options.minPassTravel ?? passLimits.minPassTravel;
	const sampleDtMs = n > 0 ? result.durationMs / n : result.durationMs;
	const report = createCheckReport();

	const aspect = result.videoHeight === 0 ? 16 / 9 : result.videoWidth / result.videoHeight;
	const assessments = frames.map((frame) => {
		const horses = frame.horses ?? [];
		const box = horses.length === 1 ? horses[0]! : null;
		return { ...appearance.assessAppearance(frame.appearance, box, aspect), seconds: frame.timeMs / 1000 };
	});
	report.backgroundContrast = appearance.summarizeContrast(assessments, sampleDtMs / 1000);
	report.durationMs = result.durationMs;

	const series = createTrackSeries();
	frames.forEach((frame, index) => {
		const horses = frame.horses ?? [];
		const persons = frame.persons ?? [];
		report.inferenceMsTotal += frame.inferenceMs;
		countFrame(report, series, horses, persons);
		if (options.onFrame) {
			const single = horses.length === 1 ? horses[0]! : null;
			options.onFrame({
				frameIndex: index,
				totalFrames: n,
				timeMs: frame.timeMs,
				inferenceMs: frame.inferenceMs,
				videoWidth: result.videoWidth,
				videoHeight: result.videoHeight,
				detections: horses,
				persons,
				centroidX: single ? single.cx : null,
				centroidY: single ? single.cy : null
			});
		}
	});

	const detected = detectPasses(series, sampleDtMs, minPassFrames, minPassTravel);
	report.passes = detected.passes;
	report.startedInside = detected.startedInside;
	report.endedInside = detected.endedInside;
	report.sampleDtMs = sampleDtMs;
	fillRunLengths(report, series);
	fillRanges(report, series);
	report.horseSize = measureHorseSize(series);
	report.centroidMotion = measureCentroidMotion(series);
	report.warnings = buildCheckWarnings(report);

	const camera = assessCamera(frames, result.durationMs);
	if (camera) {
		report.cameraShake = camera.cameraShake;
		if (camera.message) report.warnings.push(camera.message);
	}
	return report;
}
