// Why a chosen file cannot be opened in the editor, from what the host and
// the file's size already tell: the editor says so and offers another file.

export type LoadProblem = 'empty' | 'tooLarge' | 'notVideo' | 'unreadable';

export const LOAD_PROBLEM_KEYS: Readonly<Record<LoadProblem, string>> = {
	empty: 'videoEditor.fileEmpty',
	tooLarge: 'videoEditor.fileTooLarge',
	notVideo: 'videoEditor.notAVideo',
	unreadable: 'videoEditor.loadError'
};

/** The file's size against the editor's limit: a problem before anything is read. */
export function sizeProblem(size: number, largest: number): LoadProblem | null {
	if (size === 0) return 'empty';
	if (size > largest) return 'tooLarge';
	return null;
}

/** The host's refusal of a file it sniffed ("Not a video file"), else a plain read failure. */
export function loadProblemOf(error: unknown): LoadProblem {
	const text = error instanceof Error ? error.message : String(error ?? '');
	return /not a video file/i.test(text) ? 'notVideo' : 'unreadable';
}
