import { describe, expect, it } from 'vitest';
import english from '$lib/i18n/locales/en.json';
import { createCatalogueStores } from '$lib/i18n/store.svelte';
import { catalogueLoaders } from '$lib/i18n/catalogue-loaders';
import { LANGUAGE_CODES } from '$lib/i18n/languages';
import * as appearance from './appearance';
import { buildCheckReport } from './engine';
import { buildCheckWarnings, checkMessageText, checkResultClass, displayedCheckMessages } from './messages';
import { checkMessage, createCheckReport, type CheckCode, type CheckReport, type CheckSeverity } from './report';
import { horseFrames, pass, resultDocument, track, withRider } from './test-documents';

type Overrides = Partial<
	Omit<CheckReport, 'horseFrameCounts' | 'distance' | 'clipped' | 'horseSize' | 'centroidMotion'>
> & {
	horseFrameCounts?: Partial<CheckReport['horseFrameCounts']>;
	distance?: Partial<CheckReport['distance']>;
	clipped?: Partial<CheckReport['clipped']>;
	horseSize?: Partial<CheckReport['horseSize']>;
	centroidMotion?: Partial<CheckReport['centroidMotion']>;
};

/** A report of 20 frames with one well-framed horse in each, unless changed. */
function reportWith(overrides: Overrides): CheckReport {
	const base = createCheckReport();
	const { horseFrameCounts, distance, clipped, horseSize, centroidMotion, ...rest } = overrides;
	return {
		...base,
		framesSampled: 20,
		cxRange: 0.8,
		...rest,
		horseFrameCounts: { ...base.horseFrameCounts, one: 20, ...horseFrameCounts },
		distance: { ...base.distance, good: 20, ...distance },
		clipped: { ...base.clipped, ...clipped },
		horseSize: { ...base.horseSize, min: 0.3, max: 0.32, range: 0.02, ratio: 1.07, ...horseSize },
		centroidMotion: { ...base.centroidMotion, ...centroidMotion }
	};
}

const both = [pass('leftToRight', 1000, 4000), pass('rightToLeft', 6000, 9000)];
const shown = (messages: { severity: CheckSeverity; code: CheckCode; params?: object }[]) =>
	messages.map((m) => `${m.severity} ${m.code}${m.params ? ' ' + JSON.stringify(m.params) : ''}`);

describe('buildCheckWarnings', () => {
	it.each<[string, Overrides, string[]]>([
		['two clean opposite passes', { passes: both }, ['info bothDirectionsDetected']],
		[
			'a rider in 5 consecutive of 14 frames ends the list',
			{
				framesSampled: 14,
				horseFrameCounts: { one: 14 },
				maxConsecutiveMountingFrames: 5,
				mountingFramesTotal: 5,
				maxConsecutivePersonOverlapFrames: 5,
				passes: both
			},
			['error mountingHorseUnsupported']
		],
		[
			'a rider in 4 of 14 frames is only an overlapping person',
			{
				framesSampled: 14,
				horseFrameCounts: { one: 14 },
				maxConsecutiveMountingFrames: 4,
				mountingFramesTotal: 4,
				maxConsecutivePersonOverlapFrames: 4,
				passes: both
			},
			['warning personOverlappingHorse', 'info bothDirectionsDetected']
		],
		[
			'several horses switch off the stationary and pass rules but not framing and visibility',
			{
				framesSampled: 10,
				horseFrameCounts: { one: 2, multiple: 2 },
				distance: { good: 1, tooFar: 3 },
				clipped: { top: 2 },
				maxConsecutiveMultiHorseFrames: 3,
				cxRange: 0.1,
				startedInside: true
			},
			[
				'error multipleHorses',
				'warning horseRarelyVisible {"percent":40}',
				'error oftenTooFar {"percent":75}',
				'warning horseClippedTop {"percent":50}'
			]
		],
		[
			'30% clipped at the top and at the bottom',
			{ clipped: { top: 6, bottom: 6 }, passes: both },
			['warning horseClippedTop {"percent":30}', 'info bothDirectionsDetected']
		],
		[
			'more clipped at the bottom',
			{ clipped: { top: 2, bottom: 7 }, passes: both },
			['warning horseClippedBottom {"percent":35}', 'info bothDirectionsDetected']
		],
		[
			'a horse share of exactly 0.5',
			{ horseFrameCounts: { one: 10, none: 10 }, passes: both, cxRange: 0.8 },
			['info bothDirectionsDetected']
		],
		[
			'far and close shares of exactly 0.5',
			{ distance: { good: 0, tooFar: 10, tooClose: 10 }, passes: both },
			['error oftenTooFar {"percent":50}', 'error oftenTooClose {"percent":50}', 'info bothDirectionsDetected']
		],
		[
			'a horse that stays in one spot',
			{ framesSampled: 10, horseFrameCounts: { one: 10 }, cxRange: 0.2 },
			['error cameraFollowingOrStationary']
		],
		[
			'fewer than 10 frames are never stationary',
			{ framesSampled: 9, horseFrameCounts: { one: 9 }, cxRange: 0.2 },
			['error noDirectionalPass']
		],
		[
			'pass heights 1.65 apart in both directions are lunging',
			{ passes: [pass('leftToRight', 0, 3000, { medianH: 0.2 }), pass('rightToLeft', 3000, 6000, { medianH: 0.33 })] },
			['error lungingUnsupported']
		],
		[
			'swaying with a swinging size is lunging',
			{
				passes: both,
				centroidMotion: { xReversals: 2 },
				cxRange: 0.25,
				horseSize: { range: 0.2, ratio: 1.5, reversals: 2 }
			},
			['error lungingUnsupported']
		],
		[
			'one direction and a varying size is depth movement',
			{ passes: [pass('leftToRight', 0, 3000)], horseSize: { range: 0.2, ratio: 1.5 } },
			['error depthMovementUnsupported']
		],
		[
			'two passes that grow or drift are depth movement',
			{
				passes: [
					pass('leftToRight', 0, 3000, { yDrift: 0.15 }),
					pass('rightToLeft', 3000, 6000, { sizeChange: 0.12, sizeRatio: 1.3 })
				],
				cxRange: 0.15,
				horseSize: { range: 0.2, ratio: 1.5 }
			},
			['error depthMovementUnsupported']
		],
		[
			'three complete passes',
			{ passes: [...both, pass('leftToRight', 10000, 13000)] },
			['error tooManyPasses {"count":3}']
		],
		[
			'a video that starts and ends with the horse inside',
			{
				passes: [
					pass('leftToRight', 0, 3000, { enteredFromEdge: false }),
					pass('rightToLeft', 4000, 8000, { exitedFromEdge: false })
				],
				startedInside: true,
				endedInside: true
			},
			['error trimStartsInside', 'error trimEndsInside']
		],
		[
			'passes that start or end away from the edge',
			{
				passes: [
					pass('leftToRight', 0, 3000, { enteredFromEdge: false }),
					pass('rightToLeft', 4000, 8000, { exitedFromEdge: false, stillS: 3 })
				]
			},
			['error passDidntEnterFromEdge', 'error passDidntExitFromEdge']
		],
		[
			'a standstill in a pass',
			{ passes: [pass('leftToRight', 0, 3000), pass('rightToLeft', 4000, 8000, { stillS: 2 })] },
			['error horseStoppedDuringPass']
		],
		['one complete pass', { passes: [pass('leftToRight', 0, 3000)] }, ['error singlePass']],
		[
			'two complete passes one way',
			{ passes: [pass('leftToRight', 0, 3000), pass('leftToRight', 5000, 8000)] },
			['error passesSameDirection']
		],
		[
			'speeds 0.30 and 0.50',
			{ passes: [pass('leftToRight', 0, 3000, { speed: 0.3 }), pass('rightToLeft', 4000, 8000, { speed: 0.5 })] },
			['info bothDirectionsDetected', 'warning passesSpeedMismatch {"ratio":"1.7"}']
		],
		[
			'speeds 0.25 and 0.50',
			{ passes: [pass('leftToRight', 0, 3000, { speed: 0.25 }), pass('rightToLeft', 4000, 8000, { speed: 0.5 })] },
			['info bothDirectionsDetected', 'error passesDifferentGait']
		],
		[
			'a tilted camera and an uneven pace',
			{ passes: [pass('leftToRight', 0, 3000, { yDrift: 0.125 }), pass('rightToLeft', 4000, 8000, { speedCv: 0.41 })] },
			['info bothDirectionsDetected', 'error cameraNotLevel {"percent":13}', 'warning inconsistentSpeed']
		]
	])('%s', (_name, overrides, expected) => {
		expect(shown(buildCheckWarnings(reportWith(overrides)))).toEqual(expected);
	});

	it('gives a report without frames horseRarelyVisible at 0% and noDirectionalPass', () => {
		const report = buildCheckReport(resultDocument([], { durationMs: 3000 }), {}, appearance);
		expect(shown(report.warnings)).toEqual(['warning horseRarelyVisible {"percent":0}', 'error noDirectionalPass']);
	});

	it('puts the contrast issues first with the longest stretch in minutes and seconds', () => {
		const contrast = appearance.summarizeContrast([], 1);
		contrast.intervals = [
			{ startSeconds: 12.0, endSeconds: 15.5 },
			{ startSeconds: 70.2, endSeconds: 75.0 },
			{ startSeconds: 100, endSeconds: 104.8 }
		];
		contrast.issues = [
			{ code: 'backgroundLowContrast', severity: 'error', causeEstablished: false },
			{ code: 'videoTooDark', severity: 'error', causeEstablished: false }
		];
		const messages = buildCheckWarnings(reportWith({ backgroundContrast: contrast, passes: both }));
		expect(shown(messages)).toEqual([
			'error backgroundLowContrast {"start":"1:10","end":"1:15"}',
			'error videoTooDark {"start":"1:10","end":"1:15"}',
			'info bothDirectionsDetected'
		]);
		contrast.issues = [{ code: 'backgroundLowContrast', severity: 'warning', causeEstablished: false }];
		expect(buildCheckWarnings(reportWith({ backgroundContrast: contrast }))[0]).toEqual({
			severity: 'warning',
			code: 'backgroundLowContrast',
			params: { start: '', end: '' }
		});
	});

	it('finds a rider in generated frames and ends the list there', () => {
		const frames = withRider(horseFrames(track([0.05, 0.95, 0.05], 14)), 4, 8);
		const report = buildCheckReport(resultDocument(frames), {}, appearance);
		expect(report.maxConsecutiveMountingFrames).toBe(5);
		expect(shown(report.warnings)).toEqual(['error mountingHorseUnsupported']);
	});
});

describe('displayedCheckMessages', () => {
	const edgeErrors = [
		checkMessage('error', 'passDidntEnterFromEdge'),
		checkMessage('error', 'passDidntExitFromEdge'),
		checkMessage('warning', 'cameraShaky')
	];
	const drifting = (yDrift: number) => [
		pass('leftToRight', 0, 3000, { yDrift, enteredFromEdge: false }),
		pass('rightToLeft', 4000, 8000, { yDrift, exitedFromEdge: false })
	];

	it.each([
		[
			'two drifting passes turn the edge errors into one depth error',
			edgeErrors,
			drifting(0.15),
			['error depthMovementUnsupported', 'warning cameraShaky']
		],
		[
			'passes that drift less keep them',
			edgeErrors,
			drifting(0.14),
			['error passDidntEnterFromEdge', 'error passDidntExitFromEdge', 'warning cameraShaky']
		],
		[
			'a depth error already there keeps them',
			[checkMessage('error', 'depthMovementUnsupported'), ...edgeErrors],
			drifting(0.2),
			[
				'error depthMovementUnsupported',
				'error passDidntEnterFromEdge',
				'error passDidntExitFromEdge',
				'warning cameraShaky'
			]
		],
		[
			'without edge errors nothing changes',
			[checkMessage('info', 'bothDirectionsDetected')],
			drifting(0.2),
			['info bothDirectionsDetected']
		]
	])('%s', (_name, warnings, passes, expected) => {
		const report = { warnings, passes };
		expect(shown(displayedCheckMessages(report))).toEqual(expected);
	});
});

describe('checkResultClass', () => {
	it.each([
		[[checkMessage('info', 'bothDirectionsDetected')], null, 'passed'],
		[[checkMessage('warning', 'cameraShaky')], { allPassed: true }, 'headsUp'],
		[[checkMessage('warning', 'cameraShaky'), checkMessage('error', 'cameraMoved')], null, 'failed'],
		[[checkMessage('info', 'bothDirectionsDetected')], { allPassed: false }, 'failed']
	] as const)('%j with quality %j is %s', (messages, quality, expected) => {
		expect(checkResultClass(messages, quality)).toBe(expected);
	});
});

describe('checkMessageText', () => {
	const stores = (german: unknown) =>
		createCatalogueStores({ english, loaders: { de: async () => german }, reportLocale: async () => {} });
	const v = english.videoEditor.validation;

	it.each([
		[
			'its own severity',
			checkMessage('warning', 'horseRarelyVisible', { percent: 40 }),
			v.warning.horseRarelyVisible.replace('{percent}', '40')
		],
		[
			'an error whose text is under warning',
			checkMessage('error', 'oftenTooFar', { percent: 50 }),
			v.warning.oftenTooFar.replace('{percent}', '50')
		],
		[
			'a warning whose text is under error',
			checkMessage('warning', 'horseClippedBottom', { percent: 35 }),
			v.error.horseClippedBottom.replace('{percent}', '35')
		],
		['an info line', checkMessage('info', 'bothDirectionsDetected'), v.info.bothDirectionsDetected],
		[
			'a ratio',
			checkMessage('warning', 'passesSpeedMismatch', { ratio: '1.7' }),
			v.warning.passesSpeedMismatch.replace('{ratio}', '1.7')
		],
		[
			'an interval',
			checkMessage('error', 'backgroundLowContrast', { start: '1:10', end: '1:15' }),
			v.error.backgroundLowContrast.replace('{start}', '1:10').replace('{end}', '1:15')
		],
		['a code without any text', checkMessage('info', 'noSuchCode' as CheckCode), v.errorBody]
	])('shows %s', (_name, message, text) => {
		expect(checkMessageText(message, stores({}).t)).toBe(text);
	});

	it('falls back to English for a text the current language lacks', async () => {
		const s = stores({ videoEditor: { validation: { warning: { cameraShaky: 'Wackelig.' } } } });
		await s.applyLanguage('de', false);
		expect(checkMessageText(checkMessage('warning', 'cameraShaky'), s.t)).toBe('Wackelig.');
		expect(checkMessageText(checkMessage('error', 'multipleHorses'), s.t)).toBe(v.error.multipleHorses);
	});

	it('has a text of its own for every code in every language', async () => {
		const codes: [CheckSeverity, CheckCode][] = [];
		for (const severity of ['error', 'warning', 'info'] as const) {
			for (const code of Object.keys(v[severity])) codes.push([severity, code as CheckCode]);
		}
		const s = createCatalogueStores({ english, loaders: catalogueLoaders, reportLocale: async () => {} });
		for (const language of LANGUAGE_CODES) {
			const catalogue = await s.loadCatalogue(language);
			const own = (catalogue as typeof english).videoEditor.validation;
			for (const [severity, code] of codes) {
				const text = (own[severity] as Record<string, string>)[code];
				expect(text, `${language} ${severity}.${code}`).toBeTruthy();
				if (language !== 'en')
					expect(text, `${language} ${severity}.${code} is English`).not.toBe(
						(v[severity] as Record<string, string>)[code]
					);
			}
		}
	});
});
