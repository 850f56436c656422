// The recording guide and quiz as a state machine: when it opens forced, the
// seven questions and their score, answers that cannot change, and the owner
// and account checks that keep one user's progress away from another's.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signInAs } from '../../../tests/signed-in';
import { installHostDouble, uninstallHostDouble, type HostDouble } from '$lib/host/testing';
import { beginAccountChange, completeAccountChange } from '$lib/account/account-generation';
import { QUIZ_COMPLETION_PREFIX } from '$lib/services/cache-coordinator';

const recorded = vi.hoisted(() => [] as { userId: string; result: unknown }[]);
vi.mock('$lib/telemetry/analysis-funnel', async (original) => ({
	...(await original<typeof import('$lib/telemetry/analysis-funnel')>()),
	recordAnalysisQuizResult: async (userId: string, result: unknown) => {
		recorded.push({ userId, result });
	}
}));

import { analysisQuizQuestions, clearAnalysisQuizCompletions, isAnalysisQuizCompleted } from './quiz';
import { RecordingGuideState, VIDEO_GUIDE_SEEN_KEY } from './recording-guide.svelte';

const FOLDER = '/home/u/.local/share/com.ostrand.velmora';
const PREFS = `${FOLDER}/app-preferences.json`;
let files: Map<string, string>;
let host: HostDouble;

function prefsFile(): Record<string, unknown> {
	return JSON.parse(files.get(PREFS) ?? '{}');
}

async function settle(): Promise<void> {
	for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

/** A guide opened by the wizard's first-time check, walked to its last tip. */
async function atLastTip(guide: RecordingGuideState): Promise<void> {
	await guide.openIfFirstTime();
	for (let i = 0; i < 12; i++) guide.next();
}

/** Answers every question with `pick(index)` and finishes the quiz. */
function answerAll(guide: RecordingGuideState, pick: (i: number) => number): void {
	for (let i = 0; i < analysisQuizQuestions.length; i++) {
		guide.answerQuiz(pick(i));
		guide.nextQuestion();
	}
}

beforeEach(async () => {
	files = new Map();
	recorded.length = 0;
	localStorage.clear();
	host = installHostDouble();
	host.mockCommand('plugin:path|resolve_directory', () => FOLDER);
	host.mockCommand('plugin:fs|exists', ({ path }) => files.has(path));
	host.mockCommand('plugin:fs|mkdir', () => null);
	host.mockCommand('plugin:fs|read_text_file', ({ path }) => {
		if (!files.has(path)) throw `failed to open file at path: ${path}`;
		return files.get(path);
	});
	host.mockCommand('plugin:fs|write_text_file', ({ path, data }) => {
		files.set(path, data);
		return null;
	});
	await signInAs('u1');
});

afterEach(async () => {
	// Preference saves run without being awaited; let them land on this double.
	await settle();
	uninstallHostDouble();
});

describe('RecordingGuide: when it opens', () => {
	it.each([
		[
			'a new user on a fresh device: forced, with the quiz',
			{ seen: false, done: false },
			{ open: true, forced: true, quiz: true }
		],
		[
			'seen here and the quiz done: nothing opens',
			{ seen: true, done: true },
			{ open: false, forced: false, quiz: false }
		],
		[
			'seen here but this user never did the quiz: forced for the quiz',
			{ seen: true, done: false },
			{ open: true, forced: true, quiz: true }
		],
		[
			'seen only in the preferences file, quiz done: nothing opens',
			{ seen: 'file', done: true },
			{ open: false, forced: false, quiz: false }
		]
	] as const)('%s', async (_name, given, expected) => {
		if (given.seen === true) localStorage.setItem(VIDEO_GUIDE_SEEN_KEY, 'true');
		if (given.seen === 'file') files.set(PREFS, JSON.stringify({ hasSeenVideoGuide: true }));
		if (given.done) localStorage.setItem(`${QUIZ_COMPLETION_PREFIX}u1`, 'true');
		const guide = new RecordingGuideState();
		await guide.openIfFirstTime();
		expect({ open: guide.isOpen, forced: guide.forced, quiz: guide.quizRequired }).toEqual(expected);
		if (given.seen === 'file') expect(localStorage.getItem(VIDEO_GUIDE_SEEN_KEY)).toBe('true');
	});

	it('opened from the tips button: not forced, no quiz, and finishing marks it seen', async () => {
		const guide = new RecordingGuideState();
		guide.open();
		expect(guide.forced).toBe(false);
		for (let i = 0; i < 12; i++) guide.next();
		expect(guide.currentIndex).toBe(9);
		guide.previous();
		guide.next();
		guide.finishTour();
		await settle();
		expect(guide.isOpen).toBe(false);
		expect(guide.phase).toBe('tour');
		expect(localStorage.getItem(VIDEO_GUIDE_SEEN_KEY)).toBe('true');
		expect(prefsFile().hasSeenVideoGuide).toBe(true);
		expect(recorded).toEqual([]);
	});

	it('a forced guide ignores the dialog closing it; finishing the tour before the last tip does nothing', async () => {
		const guide = new RecordingGuideState();
		await guide.openIfFirstTime();
		guide.opened = false;
		guide.finishTour();
		expect(guide.isOpen).toBe(true);
		expect(guide.phase).toBe('tour');
	});

	it('a guide left half-way by the wizard comes back, tour first, the next time', async () => {
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		expect(guide.phase).toBe('quiz-intro');
		guide.dismiss();
		await guide.openIfFirstTime();
		expect(guide.isOpen && guide.forced).toBe(true);
		expect([guide.phase, guide.currentIndex]).toEqual(['tour', 0]);
	});
});

describe('RecordingGuide: the quiz', () => {
	it.each([
		['every answer right', (i: number) => analysisQuizQuestions[i]!.correctOption, 7, []],
		[
			'every answer wrong',
			(i: number) => 1 - analysisQuizQuestions[i]!.correctOption,
			0,
			analysisQuizQuestions.map((q) => q.id)
		],
		[
			'only the first right',
			(i: number) => (i === 0 ? 1 : 1 - analysisQuizQuestions[i]!.correctOption),
			1,
			analysisQuizQuestions.slice(1).map((q) => q.id)
		]
	])('%s: completes, reports the score of 7 and the wrong ids', async (_name, pick, score, wrong) => {
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		guide.startQuiz();
		expect(guide.phase).toBe('quiz');
		answerAll(guide, pick);
		expect(guide.isOpen).toBe(false);
		expect(isAnalysisQuizCompleted('u1')).toBe(true);
		expect(recorded).toEqual([{ userId: 'u1', result: { score, total: 7, wrong, seconds: expect.any(Number) } }]);
	});

	it('an answer cannot be changed, nor the question left unanswered, nor a third option given', async () => {
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		guide.answerQuiz(0);
		expect(guide.selectedAnswer).toBeNull(); // not before the quiz starts
		guide.startQuiz();
		guide.nextQuestion();
		expect(guide.quizIndex).toBe(0);
		guide.answerQuiz(2);
		expect(guide.selectedAnswer).toBeNull();
		guide.answerQuiz(0);
		guide.answerQuiz(1);
		expect(guide.selectedAnswer).toBe(0);
		expect(guide.answerCorrect).toBe(false); // "passes" wants option 1
		guide.nextQuestion();
		expect(guide.quizIndex).toBe(1);
	});

	it('the seconds are counted from the start of the quiz', async () => {
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		const start = Date.now();
		const now = vi.spyOn(Date, 'now').mockReturnValue(start);
		guide.startQuiz();
		now.mockReturnValue(start + 41_600);
		answerAll(guide, () => 0);
		expect(recorded[0]!.result).toMatchObject({ seconds: 42 });
	});

	it('clearing the completions makes every user take it again', async () => {
		localStorage.setItem(`${QUIZ_COMPLETION_PREFIX}u1`, 'true');
		localStorage.setItem(`${QUIZ_COMPLETION_PREFIX}${encodeURIComponent('a/b c')}`, 'true');
		localStorage.setItem('velmora-language', 'sv');
		clearAnalysisQuizCompletions();
		expect(isAnalysisQuizCompleted('u1')).toBe(false);
		expect(isAnalysisQuizCompleted('a/b c')).toBe(false);
		expect(localStorage.getItem('velmora-language')).toBe('sv');
	});
});

describe('RecordingGuide: owner and account checks', () => {
	it('a first-time check that straddles a sign-out dismisses and marks nothing', async () => {
		const guide = new RecordingGuideState();
		const check = guide.openIfFirstTime();
		beginAccountChange();
		await signInAs(null);
		await check;
		completeAccountChange();
		expect(guide.isOpen).toBe(false);
		expect(localStorage.getItem(VIDEO_GUIDE_SEEN_KEY)).toBeNull();
	});

	it('a guide opened for one user does nothing for the next: no seen flag, no quiz completion, no result', async () => {
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		guide.startQuiz();
		guide.answerQuiz(1);
		beginAccountChange();
		await signInAs('u2');
		completeAccountChange();
		localStorage.removeItem(VIDEO_GUIDE_SEEN_KEY);
		guide.answerQuiz(0);
		guide.nextQuestion();
		expect(guide.quizIndex).toBe(0);
		for (let i = 0; i < 7; i++) guide.nextQuestion();
		guide.close();
		expect(guide.isOpen).toBe(false);
		expect(isAnalysisQuizCompleted('u1') || isAnalysisQuizCompleted('u2')).toBe(false);
		expect(localStorage.getItem(VIDEO_GUIDE_SEEN_KEY)).toBeNull();
		expect(recorded).toEqual([]);
	});

	it('the second user of the device gets the quiz though the first finished it', async () => {
		const first = new RecordingGuideState();
		await atLastTip(first);
		first.finishTour();
		first.startQuiz();
		answerAll(first, () => 1);
		beginAccountChange();
		await signInAs('u2');
		completeAccountChange();
		const second = new RecordingGuideState();
		await second.openIfFirstTime();
		expect([second.isOpen, second.forced, second.quizRequired]).toEqual([true, true, true]);
	});

	it('without local storage the completion is held in memory for the run', async () => {
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new Error('QuotaExceededError');
		});
		const guide = new RecordingGuideState();
		await atLastTip(guide);
		guide.finishTour();
		guide.startQuiz();
		answerAll(guide, () => 0);
		expect(isAnalysisQuizCompleted('u1')).toBe(true);
		clearAnalysisQuizCompletions();
		expect(isAnalysisQuizCompleted('u1')).toBe(false);
	});
});
