import { describe, expect, it } from 'vitest';
import { LOAD_PROBLEM_KEYS, loadProblemOf, sizeProblem } from './load-problem';

describe('why a chosen file does not open in the editor', () => {
	it.each([
		['a 0-byte file', 0, 'empty'],
		['a file over the limit', 524_288_001, 'tooLarge'],
		['a file at the limit', 524_288_000, null],
		['a small file', 1_000, null]
	] as const)('%s: %s', (_name, size, problem) => {
		expect(sizeProblem(size, 524_288_000)).toBe(problem);
	});

	it.each([
		['the host sniffed no video (a text file renamed .mp4)', new Error('Not a video file'), 'notVideo'],
		['the host refused it as a bare text', 'Not a video file', 'notVideo'],
		['any other read failure', new Error('Cannot open the video: Permission denied'), 'unreadable']
	] as const)('%s', (_name, error, problem) => {
		expect(loadProblemOf(error)).toBe(problem);
	});

	it('names each problem with a catalogue text', () => {
		expect(LOAD_PROBLEM_KEYS).toEqual({
			empty: 'videoEditor.fileEmpty',
			tooLarge: 'videoEditor.fileTooLarge',
			notVideo: 'videoEditor.notAVideo',
			unreadable: 'videoEditor.loadError'
		});
	});
});
