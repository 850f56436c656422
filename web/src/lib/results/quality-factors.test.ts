import { describe, expect, it } from 'vitest';
import en from '$lib/i18n/locales/en.json';
import de from '$lib/i18n/locales/de.json';
import { fillPlaceholders, lookupText } from '$lib/i18n';
import { localizeQualityFactor, matchQualityFactor, qualityFactorPatterns } from './quality-factors';

const translator = (catalogue: unknown) => (key: string, params?: Record<string, string>) => {
	const text = lookupText(catalogue, key) ?? lookupText(en, key) ?? key;
	return params ? fillPlaceholders(text, params) : text;
};
const tEn = translator(en);
const tDe = translator(de);

// One sentence per pattern as the back end writes it.
const SENTENCES: [key: string, sentence: string][] = [
	['fpsRecord60', 'Video is 30 fps. Record at 60 fps for best results'],
	['fpsTooLow', 'Video is only 24 fps. Fast leg movements may be missed'],
	['handheldCamera', 'Handheld camera detected. Use a tripod for best accuracy'],
	['cameraUnknown', 'Camera stability could not be determined'],
	['videoShort', 'Video is short (8s). A longer recording gives more reliable results'],
	['videoVeryShort', 'Video is very short (4s). Record at least 10 seconds for reliable results'],
	['partsHardToSee', 'Some parts of the horse are hard to see. Ensure good lighting and full visibility'],
	['horsePartiallyHidden', 'Horse is partially hidden or poorly lit. Ensure the full horse is clearly visible'],
	[
		'backgroundBlend',
		'The horse blends into the background from 0:04 to 0:09, where it was hard to track. Record in front of a background that contrasts with the horse'
	],
	['legsHardToTrack', 'Legs are hard to track. Ensure the full horse is visible and well-lit'],
	['backHardToTrack', 'Back are hard to track. Ensure the full horse is visible and well-lit'],
	['fewSteps', 'Few steps detected. A longer video would improve accuracy'],
	['veryFewSteps', 'Very few steps detected. Record a longer video for reliable results'],
	['noSteps', 'No steps could be detected. Please try a different video'],
	['stepParity', 'Left and right legs show different step counts. Ensure the horse walks straight'],
	['gaitUncertain', 'Gait appears to be trot but recognition is uncertain'],
	['gaitUnrecognized', 'Gait could not be recognized. Ensure the horse is walking or trotting clearly'],
	['limitedAngles', 'Limited leg angle data. Ensure all legs are clearly visible'],
	['notEnoughAngles', 'Not enough leg angle data. Check that the horse is fully visible'],
	['lowFrameRate', 'Low frame rate (20 fps) reduces accuracy. Record at 60 fps'],
	['frameRate60Recommended', 'Frame rate is 50 fps. 60 fps recommended for best accuracy'],
	['movingCamera', 'Moving camera may reduce accuracy. Use a tripod when possible'],
	['phaseMinorIrregularities', 'Minor irregularities in gait phase detection'],
	['phaseSomeUnreliable', 'Some gait phases could not be reliably detected'],
	['phaseUnreliable', 'Gait phase detection is unreliable. Try a video with better leg visibility'],
	['trackingUnreliable', 'Gait tracking is unreliable. Ensure the horse moves at a steady pace'],
	['transitionsNoisy', 'Some gait transitions are noisy. A steadier pace would improve results'],
	['transitionsMinorNoise', 'Minor noise in gait transition detection'],
	['rhythmVeryIrregular', 'Gait rhythm is very irregular. Ensure the horse moves at a consistent pace'],
	['rhythmSomewhatIrregular', 'Gait rhythm is somewhat irregular'],
	['timingUnusual', 'Gait timing looks unusual. Ensure a natural, steady pace'],
	['legsUnevenTracking', 'Some legs are harder to track than others. Ensure all legs are visible'],
	['legsSlightTrackingDifference', 'Slight tracking difference between legs'],
	[
		'legPointsLostRepeatedly',
		'Leg points are lost repeatedly while the horse is in view. Ensure the legs are well lit and stand out from the ground.'
	],
	['legPointsSometimesLost', 'Leg points are sometimes lost while the horse is in view'],
	['legTrackingUnstable', 'Leg tracking is unstable, so leg measurements are less reliable']
];

describe('localizeQualityFactor', () => {
	it('knows 36 patterns, each anchored at both ends', () => {
		expect(qualityFactorPatterns).toHaveLength(36);
		expect(SENTENCES.map(([k]) => k)).toEqual(qualityFactorPatterns.map((p) => p.key));
		for (const { pattern } of qualityFactorPatterns) expect(pattern.source).toMatch(/^\^.*\$$/);
	});

	it.each(SENTENCES)(
		'%s: the English sample maps to its key and reads back as the server wrote it',
		(key, sentence) => {
			expect(matchQualityFactor(`  ${sentence} `)?.key).toBe(key);
			const english = localizeQualityFactor(sentence, tEn, 'en');
			// The one catalogue text that corrects the server's grammar.
			if (key === 'backHardToTrack')
				expect(english).toBe('The back is hard to track. Ensure the full horse is visible and well-lit');
			else if (key === 'legPointsLostRepeatedly') expect(english).toBe(sentence.replace(/\.$/, ''));
			else expect(english).toBe(sentence);
			// Every key has a German text with the same parts filled in.
			const german = localizeQualityFactor(sentence, tDe, 'de');
			expect(german).not.toBe(sentence);
			for (const part of Object.values(matchQualityFactor(sentence)!.groups))
				if (/\d/.test(part)) expect(german).toContain(part);
		}
	);

	it.each([
		[
			'with its final stop',
			'Leg points are lost repeatedly while the horse is in view. Ensure the legs are well lit and stand out from the ground.'
		],
		[
			'without it',
			'Leg points are lost repeatedly while the horse is in view. Ensure the legs are well lit and stand out from the ground'
		]
	])('pattern 34 matches %s', (_, sentence) => {
		expect(matchQualityFactor(sentence)?.key).toBe('legPointsLostRepeatedly');
	});

	it.each([
		['de', 'Trot', 'Die Gangart scheint Trab zu sein, die Erkennung ist aber unsicher'],
		['en', 'Trot', 'Gait appears to be trot but recognition is uncertain'],
		['de', 'Tölt', null],
		['en', 'Tölt', null]
	])('the gait word in %s for "%s"', (language, word, expected) => {
		const sentence = `Gait appears to be ${word} but recognition is uncertain`;
		const t = language === 'de' ? tDe : tEn;
		if (expected) expect(localizeQualityFactor(sentence, t, language)).toBe(expected);
		// \w does not match "ö": the sentence passes through as written.
		else expect(localizeQualityFactor(sentence, t, language)).toBe(sentence);
	});

	it('passes an unknown gait word on in lower case, and in German as written', () => {
		const sentence = 'Gait appears to be Pace but recognition is uncertain';
		expect(localizeQualityFactor(sentence, tEn, 'en')).toBe('Gait appears to be pace but recognition is uncertain');
		expect(localizeQualityFactor(sentence, tDe, 'de')).toContain('Pace');
	});

	it.each([
		['an unknown sentence', 'Something else entirely', tEn],
		['a sentence with more after it', 'Gait rhythm is somewhat irregular. Really', tEn],
		['a key without catalogue text', 'Minor noise in gait transition detection', (k: string) => k]
	])('shows %s as the server wrote it', (_, sentence, t) => {
		expect(localizeQualityFactor(sentence, t, 'en')).toBe(sentence);
	});

	it('gives an empty text for no message', () => {
		expect(localizeQualityFactor(undefined, tEn, 'en')).toBe('');
	});
});
