// The reason of a failed analysis: codes and phrases found in the back end's
// texts, and their catalogue texts in English.
import { describe, expect, it } from 'vitest';
import { catalogueText, describeAnalysisError, extractAnalysisErrorCode } from './error-reasons';

describe('extractAnalysisErrorCode', () => {
	it.each([
		['a code inside other text', ['Pipeline stopped: E_PASS_SINGLE (1 pass)'], 'E_PASS_SINGLE'],
		['a code running on in capitals is taken whole', ['E_PASS_SINGLEX2 found'], 'E_PASS_SINGLEX2'],
		['a lower-case letter after the code makes no code', ['E_PASS_SINGLEs'], undefined],
		['"E_" right after a letter starts no code', ['XE_VIDEO_TOO_DARK'], undefined],
		['"E_" right after an underscore starts no code', ['_E_VIDEO_TOO_DARK'], undefined],
		['after a hyphen it does', ['code-E_VIDEO_TOO_DARK'], 'E_VIDEO_TOO_DARK'],
		['after a colon it does', ['failed:E_VIDEO_TOO_DARK'], 'E_VIDEO_TOO_DARK'],
		['a phrase without a code', ['Sorry. The horse moves on a circle here.'], 'E_PASS_LUNGING'],
		['phrases are case-sensitive', ['It seems the horse stops during a pass.'], undefined],
		[
			'table order wins over position',
			['The video is too dark. The horse blends into the background.'],
			'E_BACKGROUND_LOW_CONTRAST'
		],
		['a code wins over a phrase', ['The horse moves on a circle, E_VIDEO_TOO_DARK'], 'E_VIDEO_TOO_DARK'],
		['an empty message is skipped', ['', 'E_VIDEO_TOO_DARK'], 'E_VIDEO_TOO_DARK'],
		['a message without either is skipped', ['nothing here', null, 'E_VIDEO_TOO_DARK'], 'E_VIDEO_TOO_DARK'],
		['no messages', [], undefined],
		['only empty ones', [undefined, '', null], undefined]
	] as [string, (string | null | undefined)[], string | undefined][])('%s', (_name, messages, code) => {
		expect(extractAnalysisErrorCode(...messages)).toBe(code);
	});
});

describe('describeAnalysisError', () => {
	it.each([
		['a known code gives its text', ['x E_PASS_SINGLE y'], catalogueText('analysisDetails.errorCodes.E_PASS_SINGLE')],
		[
			"a phrase gives its code's text",
			['The horse moves on a circle'],
			catalogueText('analysisDetails.errorCodes.E_PASS_LUNGING')
		],
		['an unknown code gives the message', ['E_PASS_SINGLEX2 found'], 'E_PASS_SINGLEX2 found'],
		['neither gives the message', ['Server exploded'], 'Server exploded'],
		['the first message that is not empty', ['', 'second'], 'second'],
		['only empty messages give nothing', ['', undefined], undefined]
	] as [string, (string | undefined)[], string | undefined][])('%s', (_name, messages, text) => {
		expect(describeAnalysisError(catalogueText, ...messages)).toBe(text);
	});

	it('has the English texts of the codes', () => {
		expect(catalogueText('analysisDetails.errorCodes.E_VIDEO_TOO_SHORT')).toBe(
			'Video is too short. Please record at least 5 seconds.'
		);
		expect(catalogueText('analysisDetails.errorCodes.E_CONFIG_FIX')).toBe(
			'Something went wrong on our side. Please try again or contact support.'
		);
	});

	it('fills parameters and answers the key for a missing text', () => {
		expect(catalogueText('analysis.analysisCompletedDesc', { status: 'done' })).toBe('Your analysis has been done.');
		expect(catalogueText('analysis.noSuchKey')).toBe('analysis.noSuchKey');
	});
});
