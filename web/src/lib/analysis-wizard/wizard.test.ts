// The wizard's rules: the clip's quality record, the time-left text and the
// failure reason shown from the error codes.
import { describe, expect, it } from 'vitest';
import { failureReason, fileTypeOf, progressFigure, timeLeftText, videoQualityCheck, wizardEntry } from './wizard';

const tr = (key: string, params?: Record<string, string | number>) =>
	params ? `${key} ${JSON.stringify(params)}` : key;

describe('videoQualityCheck', () => {
	it.each([
		['a 21 s 1080p clip', 21, 1920, 1080, true, true],
		['exactly 5 s and 45 s pass', 5, 1280, 720, true, true],
		['45 s passes', 45, 1280, 720, true, true],
		['a portrait clip (720 x 1280) fails the landscape rule', 26, 720, 1280, true, false],
		['50 s is too long', 50, 1920, 1080, false, true],
		['4.9 s is too short', 4.9, 1920, 1080, false, true],
		['a shorter side of 719 px fails', 20, 1280, 719, true, false],
		['no size reported (0 x 0) passes', 20, 0, 0, true, true],
		['a length that is not a number fails', Number.NaN, 1920, 1080, false, true]
	])('%s', (_name, duration, width, height, durationOk, resolutionOk) => {
		expect(videoQualityCheck({ duration, width, height, fps: 30 })).toMatchObject({
			durationOk,
			resolutionOk,
			allPassed: durationOk && resolutionOk
		});
	});
});

describe('timeLeftText', () => {
	it.each([
		[91, 'analysisWizard.timeLeftMinutes {"minutes":2}'],
		[90, 'analysisWizard.timeLeftSeconds {"seconds":90}'],
		[12.2, 'analysisWizard.timeLeftSeconds {"seconds":13}'],
		[0, null],
		[null, null],
		[-5, null]
	])('%s s: %s', (seconds, expected) => {
		expect(timeLeftText(seconds, tr)).toBe(expected);
	});
});

describe('failureReason', () => {
	const catalogue: Record<string, string> = {
		'analysisDetails.errorCodes.E_VIDEO_TOO_DARK': 'Too dark',
		'analysis.analysisFailedDesc': 'We could not complete the analysis for this video.'
	};
	const lookup = (key: string) => catalogue[key] ?? key;
	it.each([
		['a known code in the message', 'Processing failed: E_VIDEO_TOO_DARK', 'Too dark'],
		['a code without a text', 'E_SOMETHING_NEW happened', 'We could not complete the analysis for this video.'],
		['no code at all', 'socket hang up', 'We could not complete the analysis for this video.']
	])('%s', (_name, message, expected) => {
		expect(failureReason(message, lookup)).toBe(expected);
	});
});

it('fileTypeOf takes the lower-cased text after the last dot of the name', () => {
	expect(['/v/Clip.MOV', '/v/a.b/clip', 'C:\\v\\x.WebM', '/v/x.tar.mp4'].map(fileTypeOf)).toEqual([
		'mov',
		'',
		'webm',
		'mp4'
	]);
});

it.each([
	['?kept=kv_1_a&horse=h1', { kind: 'kept', id: 'kv_1_a' }],
	['?horse=h1', { kind: 'horse', id: 'h1' }],
	['?kept=&horse=h1', { kind: 'horse', id: 'h1' }],
	['', { kind: 'none' }]
])('the address %s opens the wizard with %o', (query, entry) => {
	expect(wizardEntry(new URLSearchParams(query))).toEqual(entry);
});

it.each([
	['sending 70 % of the video (the store at 17)', 17, 0.7, { bar: 70, label: null }],
	['sending, nothing sent yet', 10, 0, { bar: 0, label: null }],
	['sent, the analysis at 45', 45.4, null, { bar: 45, label: 45 }],
	['no upload, a figure out of range', 140, undefined, { bar: 100, label: 100 }]
] as const)('one progress figure: %s', (_name, progress, fraction, figure) => {
	expect(progressFigure(progress, fraction)).toEqual(figure);
});
