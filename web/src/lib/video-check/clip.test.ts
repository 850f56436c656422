import { describe, expect, it } from 'vitest';
import {
	chooseTwoPassSegment,
	coversWholeVideo,
	effectiveLengthMs,
	noClipMessages,
	recutAfterTooManyPasses,
	type TrimSegment
} from './clip';
import { checkMessage, createCheckReport, type CheckMessage, type VideoPass } from './report';
import { pass } from './test-documents';

const scan = (passes: VideoPass[], durationMs: number) => ({ passes, durationMs });

describe('chooseTwoPassSegment', () => {
	it.each<[string, VideoPass[], number, TrimSegment | null]>([
		[
			'a gap of 3,000 ms gets a cut',
			[
				pass('leftToRight', 1000, 4000, { travelFraction: 0.5 }),
				pass('rightToLeft', 7000, 10000, { travelFraction: 0.5 })
			],
			20000,
			{ startMs: 300, endMs: 10700, cutStartMs: 4700, cutEndMs: 6300 }
		],
		[
			'right to left then left to right with a long gap',
			[pass('rightToLeft', 2000, 6000), pass('leftToRight', 12000, 16500)],
			20000,
			{ startMs: 1300, endMs: 17200, cutStartMs: 6700, cutEndMs: 11300 }
		],
		[
			'a short pair is widened to 5,000 ms, the start stopping at 0',
			[
				pass('leftToRight', 1000, 2000, { travelFraction: 0.5 }),
				pass('rightToLeft', 2500, 3500, { travelFraction: 0.5 })
			],
			10000,
			{ startMs: 0, endMs: 5000 }
		],
		[
			'a short pair in mid-video is widened by 150 ms at each end',
			[pass('leftToRight', 20000, 21500), pass('rightToLeft', 21800, 23300)],
			60000,
			{ startMs: 19150, endMs: 24150 }
		],
		[
			'a static pass between the two is skipped over',
			[
				pass('leftToRight', 1000, 4000),
				pass('static', 4200, 5000, { travelFraction: 0.1 }),
				pass('rightToLeft', 5200, 9000)
			],
			20000,
			{ startMs: 300, endMs: 9700 }
		],
		[
			'two passes of one direction form no pair',
			[pass('leftToRight', 1000, 4000), pass('leftToRight', 7000, 10000)],
			20000,
			null
		],
		[
			'a partner of travel 0.34 forms no pair',
			[pass('leftToRight', 1000, 4000), pass('rightToLeft', 7000, 10000, { travelFraction: 0.34 })],
			20000,
			null
		],
		[
			'a next directional pass of travel 0.3 leaves A without a partner even when a usable one follows',
			[
				pass('leftToRight', 1000, 4000),
				pass('rightToLeft', 5000, 6000, { travelFraction: 0.3 }),
				pass('rightToLeft', 8000, 11000)
			],
			20000,
			null
		],
		[
			'a clip above 45,000 ms even after the cut is skipped',
			[pass('leftToRight', 1000, 23000), pass('rightToLeft', 24000, 47000)],
			60000,
			null
		],
		['no pass', [], 20000, null]
	])('%s', (_name, passes, duration, expected) => {
		expect(chooseTwoPassSegment(scan(passes, duration))).toEqual(expected);
	});

	it('bounds the clip by the neighbouring passes', () => {
		const passes = [
			pass('static', 0, 1500, { travelFraction: 0.1 }),
			pass('leftToRight', 1800, 5000),
			pass('rightToLeft', 5100, 8400),
			pass('leftToRight', 8600, 12000, { travelFraction: 0.3 })
		];
		// Bounds 1,501 and 8,599; the first pair wins over the second (which has a short partner).
		expect(chooseTwoPassSegment(scan(passes, 20000))).toEqual({ startMs: 1501, endMs: 8599 });
	});

	it('narrows the cut when widening cannot reach 5,000 ms, and drops it when it gets too short', () => {
		// Lower and upper bounds sit right at the margins: only the cut can give.
		const narrow = [
			pass('static', 0, 299, { travelFraction: 0 }),
			pass('leftToRight', 1000, 1500),
			pass('rightToLeft', 5000, 5500),
			pass('static', 6201, 9000, { travelFraction: 0 })
		];
		expect(chooseTwoPassSegment(scan(narrow, 9000))).toEqual({ startMs: 300, endMs: 6200 });
	});

	it('lets an earlier pair win a tie and a pair that is not stopped beat a stopped one', () => {
		const tie = [pass('leftToRight', 1000, 4000), pass('rightToLeft', 4200, 8000), pass('leftToRight', 8200, 12000)];
		expect(chooseTwoPassSegment(scan(tie, 30000))).toEqual({ startMs: 300, endMs: 8199 });

		const stoppedFirst = [
			pass('leftToRight', 1000, 4000, { stillS: 2.5, speedCv: 0 }),
			pass('rightToLeft', 4200, 8000, { speedCv: 0 }),
			pass('leftToRight', 8200, 12000, { speedCv: 0.5, enteredFromEdge: false })
		];
		// The second pair scores higher (worse) yet is taken: the first has a standstill.
		expect(chooseTwoPassSegment(scan(stoppedFirst, 30000))).toEqual({ startMs: 4001, endMs: 12700 });

		const differentGait = [
			pass('leftToRight', 1000, 4000, { speed: 0.2 }),
			pass('rightToLeft', 4200, 8000, { speed: 0.4 }),
			pass('leftToRight', 8200, 12000, { speed: 0.3, speedCv: 0.9 })
		];
		expect(chooseTwoPassSegment(scan(differentGait, 30000))).toEqual({ startMs: 4001, endMs: 12700 });
	});

	it('prefers the lower score', () => {
		const passes = [
			pass('leftToRight', 1000, 4000, { yDrift: 0.1 }),
			pass('rightToLeft', 4200, 8000),
			pass('leftToRight', 8200, 12000)
		];
		expect(chooseTwoPassSegment(scan(passes, 30000))).toEqual({ startMs: 4001, endMs: 12700 });
	});
});

describe('effectiveLengthMs and coversWholeVideo', () => {
	it.each<[TrimSegment, number, number, boolean]>([
		[{ startMs: 0, endMs: 19800 }, 20000, 19800, true],
		[{ startMs: 300, endMs: 19700 }, 20000, 19400, true],
		[{ startMs: 301, endMs: 20000 }, 20000, 19699, false],
		[{ startMs: 0, endMs: 20000, cutStartMs: 5000, cutEndMs: 6000 }, 20000, 19000, false]
	])('%j in %i ms: %i ms, whole video %s', (segment, duration, length, whole) => {
		expect(effectiveLengthMs(segment)).toBe(length);
		expect(coversWholeVideo(segment, duration)).toBe(whole);
	});
});

describe('recutAfterTooManyPasses', () => {
	const clipReport = (
		passes: VideoPass[],
		durationMs: number,
		warnings: CheckMessage[] = [checkMessage('error', 'tooManyPasses', { count: 3 })]
	) => ({
		...createCheckReport(),
		passes,
		durationMs,
		warnings
	});

	it('maps the clip choice back over the used cut and keeps that cut when the new segment spans it', () => {
		const used = { startMs: 10000, endMs: 40000, cutStartMs: 20000, cutEndMs: 25000 };
		// The clip's own choice: 2,000 to 18,000 without a cut.
		const report = clipReport(
			[pass('leftToRight', 2700, 9000), pass('rightToLeft', 9200, 17300), pass('leftToRight', 18700, 24000)],
			25000
		);
		expect(recutAfterTooManyPasses(report, used)).toEqual({
			startMs: 12000,
			endMs: 33000,
			cutStartMs: 20000,
			cutEndMs: 25000
		});
	});

	it.each([
		['an end point on the cut start stays there', 8000, 'end', 10000],
		['a start point on the cut start moves past the cut', 8000, 'start', 14000],
		['a point before the cut is only offset', 7000, 'start', 9000],
		['a point after the cut also moves', 9000, 'end', 15000]
	])('%s', (_name, clipMs, kind, sourceMs) => {
		const used = { startMs: 2000, endMs: 40000, cutStartMs: 10000, cutEndMs: 14000 };
		// Passes placed so that the clip choice has its start or end exactly at clipMs.
		const passes =
			kind === 'start'
				? [
						pass('static', 0, clipMs - 1, { travelFraction: 0 }),
						pass('leftToRight', clipMs + 700, clipMs + 3700),
						pass('rightToLeft', clipMs + 3900, clipMs + 8000),
						pass('leftToRight', clipMs + 8500, clipMs + 9000, { travelFraction: 0.1 })
					]
				: [
						pass('leftToRight', clipMs - 8700, clipMs - 4700),
						pass('rightToLeft', clipMs - 4500, clipMs - 700),
						pass('static', clipMs + 1, clipMs + 3000, { travelFraction: 0 })
					];
		const segment = recutAfterTooManyPasses(clipReport(passes, 30000), used);
		expect(segment).not.toBeNull();
		expect(kind === 'start' ? segment!.startMs : segment!.endMs).toBe(sourceMs);
	});

	it('takes the new cut when it contains the old one, and none when neither has a cut inside', () => {
		const used = { startMs: 0, endMs: 60000, cutStartMs: 10000, cutEndMs: 11000 };
		const withGap = [
			pass('leftToRight', 1000, 4000),
			pass('rightToLeft', 12000, 16000),
			pass('leftToRight', 17000, 20000, { travelFraction: 0.2 })
		];
		expect(recutAfterTooManyPasses(clipReport(withGap, 40000), used)).toEqual({
			startMs: 300,
			endMs: 17700,
			cutStartMs: 4700,
			cutEndMs: 12300
		});
		const noCutUsed = { startMs: 1000, endMs: 40000 };
		expect(recutAfterTooManyPasses(clipReport(withGap, 40000), noCutUsed)).toEqual({
			startMs: 1300,
			endMs: 17700,
			cutStartMs: 5700,
			cutEndMs: 12300
		});
	});

	it.each([
		[
			'without tooManyPasses',
			clipReport([pass('leftToRight', 1000, 4000), pass('rightToLeft', 4200, 8000)], 20000, [])
		],
		[
			'when the choice covers the whole clip',
			clipReport([pass('leftToRight', 200, 4000), pass('rightToLeft', 4200, 9800)], 10000)
		],
		['when the clip has no pair', clipReport([pass('leftToRight', 1000, 4000)], 10000)]
	])('gives null %s', (_name, report) => {
		expect(recutAfterTooManyPasses(report, { startMs: 0, endMs: 20000 })).toBeNull();
	});
});

describe('noClipMessages', () => {
	it.each<[string, CheckMessage[], string[]]>([
		[
			'a warning and a structure error',
			[checkMessage('warning', 'horseRarelyVisible', { percent: 40 }), checkMessage('error', 'trimStartsInside')],
			['noCompletePasses', 'horseRarelyVisible']
		],
		[
			'another error stays alone',
			[checkMessage('error', 'oftenTooClose', { percent: 60 }), checkMessage('error', 'tooManyPasses', { count: 3 })],
			['oftenTooClose']
		],
		[
			'the info line goes',
			[checkMessage('info', 'bothDirectionsDetected'), checkMessage('error', 'passesDifferentGait')],
			['noCompletePasses']
		],
		[
			'a camera warning stays behind it',
			[checkMessage('error', 'singlePass'), checkMessage('warning', 'cameraShaky')],
			['noCompletePasses', 'cameraShaky']
		]
	])('%s', (_name, warnings, codes) => {
		const out = noClipMessages({ warnings });
		expect(out.map((m) => m.code)).toEqual(codes);
		if (codes[0] === 'noCompletePasses') expect(out[0]).toEqual({ severity: 'error', code: 'noCompletePasses' });
	});
});
