// Why an analysis failed: the back end names it with an error code ("E_…")
// somewhere in its text, or with one of a few English sentences. These turn
// such texts into a stable code, and the code into the user's language.
import { activeCatalogue, fillPlaceholders, lookupText, type MessageParams } from '$lib/i18n';

/** A dotted key to its text; the key itself when there is none. */
export type CatalogueLookup = (key: string, params?: MessageParams) => string;

/** Sentences that identify a failure without a code, in the order they are tried. */
export const knownFailurePhrases: readonly (readonly [phrase: string, code: string])[] = [
	['The horse blends into the background', 'E_BACKGROUND_LOW_CONTRAST'],
	['The horse stops during a pass', 'E_PASS_HORSE_STOPPED'],
	['The horse moves at a different gait or speed', 'E_PASS_SPEED_MISMATCH'],
	['The horse moves on a circle', 'E_PASS_LUNGING'],
	['The video is too dark', 'E_VIDEO_TOO_DARK'],
	["tell the horse's left and right legs apart", 'E_PASS_LEGS_UNCLEAR']
];

export const ERROR_CODE_KEY_PREFIX = 'analysisDetails.errorCodes.';

// A whole word: "E_" directly after a letter, digit or underscore starts none.
const CODE = /\bE_[A-Z0-9_]+\b/;

/** The first code of the first message that holds one (or one of the known sentences). */
export function extractAnalysisErrorCode(...messages: (string | null | undefined)[]): string | undefined {
	for (const message of messages) {
		if (!message) continue;
		const code = CODE.exec(message)?.[0];
		if (code) return code;
		const phrase = knownFailurePhrases.find(([text]) => message.includes(text));
		if (phrase) return phrase[1];
	}
	return undefined;
}

/** The catalogue text of the messages' code, else the first message that is not empty. */
export function describeAnalysisError(
	translate: CatalogueLookup,
	...messages: (string | null | undefined)[]
): string | undefined {
	const code = extractAnalysisErrorCode(...messages);
	if (code) {
		const text = translate(`${ERROR_CODE_KEY_PREFIX}${code}`);
		if (text && !text.startsWith(ERROR_CODE_KEY_PREFIX)) return text;
	}
	return messages.find((m) => !!m) ?? undefined;
}

/** The name the result screens use for the same function. */
export const localizeAnalysisMessage = describeAnalysisError;

/**
 * The current catalogue's text for code outside any screen (stores, pollers):
 * the key itself when it leads to no text.
 */
export function catalogueText(key: string, params?: MessageParams): string {
	const text = lookupText(activeCatalogue.current, key);
	if (text === undefined) return key;
	return params ? fillPlaceholders(text, params) : text;
}
