// The recording quiz: seven questions about a usable video, and which users on
// this device have answered them all. Completion is kept per user in local
// storage, or in memory for the run when storage cannot be used.
import { QUIZ_COMPLETION_PREFIX } from '$lib/services/cache-coordinator';

// One clearing for the cache coordinator's clear-all and for this module's callers.
export { clearAnalysisQuizCompletions } from '$lib/services/cache-coordinator';

export interface AnalysisQuizQuestion {
	id: string;
	/** 0 or 1: the option that is right. */
	correctOption: 0 | 1;
}

export const analysisQuizQuestions: readonly AnalysisQuizQuestion[] = Object.freeze([
	{ id: 'passes', correctOption: 1 },
	{ id: 'turn', correctOption: 0 },
	{ id: 'stillCamera', correctOption: 1 },
	{ id: 'size', correctOption: 1 },
	{ id: 'orientation', correctOption: 0 },
	{ id: 'environment', correctOption: 0 },
	{ id: 'autoCut', correctOption: 0 }
]);

const completedInMemory = new Set<string>();

function keyOf(userId: string): string {
	return `${QUIZ_COMPLETION_PREFIX}${encodeURIComponent(userId)}`;
}

export function isAnalysisQuizCompleted(userId: string): boolean {
	if (!userId) return false;
	if (completedInMemory.has(userId)) return true;
	try {
		return localStorage.getItem(keyOf(userId)) === 'true';
	} catch {
		return false;
	}
}

export function markAnalysisQuizCompleted(userId: string): void {
	if (!userId) return;
	try {
		localStorage.setItem(keyOf(userId), 'true');
	} catch {
		completedInMemory.add(userId);
	}
}

/** Forgets the passed quizzes held in memory (the stored ones are the cache coordinator's). */
export function forgetQuizCompletionsInMemory(): void {
	completedInMemory.clear();
}
