// The recording quiz: seven questions about a usable video, and which users on
// this device have answered them all. Completion is kept per user in local
// storage, or in memory for the run when storage cannot be used.
import { provideQuizCompletionsReset, QUIZ_COMPLETION_PREFIX } from '$lib/services/cache-coordinator';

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

/** Everyone takes the quiz again: the in-memory set and every stored completion. */
export function clearAnalysisQuizCompletions(): void {
	completedInMemory.clear();
	try {
		const keys: string[] = [];
		for (let i = 0; i < localStorage.length; i++) {
			const key = localStorage.key(i);
			if (key?.startsWith(QUIZ_COMPLETION_PREFIX)) keys.push(key);
		}
		for (const key of keys) localStorage.removeItem(key);
	} catch {
		// nothing stored to clear
	}
}

// Clearing the app's caches resets the quiz too; the stored keys are cleared
// there, the in-memory part only this module can reach.
provideQuizCompletionsReset(() => completedInMemory.clear());
