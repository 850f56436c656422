// The back end writes its quality factors as English sentences; these patterns
// turn each known sentence into a catalogue key with its variable parts, so the
// user reads it in their own language. Unknown sentences pass through unchanged.
import { currentLanguage } from '$lib/i18n';

export interface QualityFactorPattern {
	key: string;
	pattern: RegExp;
}

const FPS = String.raw`(?<fps>\d+)`;
const SECONDS = String.raw`(?<seconds>\d+)`;
const CLOCK = (name: string) => String.raw`(?<${name}>\d+:\d{2})`;

const p = (key: string, source: string): QualityFactorPattern => ({ key, pattern: new RegExp(`^${source}$`) });

/** In order: the first pattern that matches the whole (trimmed) sentence wins. */
export const qualityFactorPatterns: readonly QualityFactorPattern[] = [
	p('fpsRecord60', String.raw`Video is ${FPS} fps\. Record at 60 fps for best results`),
	p('fpsTooLow', String.raw`Video is only ${FPS} fps\. Fast leg movements may be missed`),
	p('handheldCamera', String.raw`Handheld camera detected\. Use a tripod for best accuracy`),
	p('cameraUnknown', String.raw`Camera stability could not be determined`),
	p('videoShort', String.raw`Video is short \(${SECONDS}s\)\. A longer recording gives more reliable results`),
	p(
		'videoVeryShort',
		String.raw`Video is very short \(${SECONDS}s\)\. Record at least 10 seconds for reliable results`
	),
	p('partsHardToSee', String.raw`Some parts of the horse are hard to see\. Ensure good lighting and full visibility`),
	p(
		'horsePartiallyHidden',
		String.raw`Horse is partially hidden or poorly lit\. Ensure the full horse is clearly visible`
	),
	p(
		'backgroundBlend',
		String.raw`The horse blends into the background from ${CLOCK('start')} to ${CLOCK('end')}, where it was hard to track\. Record in front of a background that contrasts with the horse`
	),
	p('legsHardToTrack', String.raw`Legs are hard to track\. Ensure the full horse is visible and well-lit`),
	p('backHardToTrack', String.raw`Back are hard to track\. Ensure the full horse is visible and well-lit`),
	p('fewSteps', String.raw`Few steps detected\. A longer video would improve accuracy`),
	p('veryFewSteps', String.raw`Very few steps detected\. Record a longer video for reliable results`),
	p('noSteps', String.raw`No steps could be detected\. Please try a different video`),
	p('stepParity', String.raw`Left and right legs show different step counts\. Ensure the horse walks straight`),
	p('gaitUncertain', String.raw`Gait appears to be (?<gait>\w+) but recognition is uncertain`),
	p('gaitUnrecognized', String.raw`Gait could not be recognized\. Ensure the horse is walking or trotting clearly`),
	p('limitedAngles', String.raw`Limited leg angle data\. Ensure all legs are clearly visible`),
	p('notEnoughAngles', String.raw`Not enough leg angle data\. Check that the horse is fully visible`),
	p('lowFrameRate', String.raw`Low frame rate \(${FPS} fps\) reduces accuracy\. Record at 60 fps`),
	p('frameRate60Recommended', String.raw`Frame rate is ${FPS} fps\. 60 fps recommended for best accuracy`),
	p('movingCamera', String.raw`Moving camera may reduce accuracy\. Use a tripod when possible`),
	p('phaseMinorIrregularities', String.raw`Minor irregularities in gait phase detection`),
	p('phaseSomeUnreliable', String.raw`Some gait phases could not be reliably detected`),
	p('phaseUnreliable', String.raw`Gait phase detection is unreliable\. Try a video with better leg visibility`),
	p('trackingUnreliable', String.raw`Gait tracking is unreliable\. Ensure the horse moves at a steady pace`),
	p('transitionsNoisy', String.raw`Some gait transitions are noisy\. A steadier pace would improve results`),
	p('transitionsMinorNoise', String.raw`Minor noise in gait transition detection`),
	p('rhythmVeryIrregular', String.raw`Gait rhythm is very irregular\. Ensure the horse moves at a consistent pace`),
	p('rhythmSomewhatIrregular', String.raw`Gait rhythm is somewhat irregular`),
	p('timingUnusual', String.raw`Gait timing looks unusual\. Ensure a natural, steady pace`),
	p('legsUnevenTracking', String.raw`Some legs are harder to track than others\. Ensure all legs are visible`),
	p('legsSlightTrackingDifference', String.raw`Slight tracking difference between legs`),
	p(
		'legPointsLostRepeatedly',
		String.raw`Leg points are lost repeatedly while the horse is in view\. Ensure the legs are well lit and stand out from the ground\.?`
	),
	p('legPointsSometimesLost', String.raw`Leg points are sometimes lost while the horse is in view`),
	p('legTrackingUnstable', String.raw`Leg tracking is unstable, so leg measurements are less reliable`)
];

const KNOWN_GAITS = new Set(['walk', 'trot', 'canter', 'gallop', 'unknown']);

type Translate = (key: string, params?: Record<string, string>) => string;

/** The key and parameters of a known sentence, or null. */
export function matchQualityFactor(
	message: string | null | undefined
): { key: string; groups: Record<string, string> } | null {
	const text = (message ?? '').trim();
	for (const { key, pattern } of qualityFactorPatterns) {
		const m = pattern.exec(text);
		if (m) return { key, groups: { ...(m.groups ?? {}) } };
	}
	return null;
}

/**
 * The sentence in the user's language. The gait word becomes the catalogue's
 * gait name, lower-cased except in German, whose nouns keep their capital.
 */
export function localizeQualityFactor(
	message: string | null | undefined,
	t: Translate,
	language = currentLanguage.current
): string {
	const original = message ?? '';
	const found = matchQualityFactor(message);
	if (!found) return original;
	const params = found.groups;
	if (params.gait !== undefined) {
		const lower = params.gait.toLowerCase();
		const named = KNOWN_GAITS.has(lower) ? t(`analyses.gaits.${lower}`) : params.gait;
		params.gait = language === 'de' ? named : named.toLowerCase();
	}
	const key = `qualityFactors.${found.key}`;
	const text = t(key, params);
	return !text || text === key ? original : text;
}
