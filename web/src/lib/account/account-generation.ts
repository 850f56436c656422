// The account generation: a counter and an in-transition flag that let every
// page service abandon work started for a former account. The session service
// advances it on every sign-in and sign-out; everybody else takes the number
// when an operation starts and checks it after every wait:
//
//   const g = currentAccountGeneration();
//   const reply = await something();
//   assertAccountGeneration(g);   // throws AccountChangedError when the account changed

export class AccountChangedError extends Error {
	readonly code = 'ACCOUNT_CHANGED';

	constructor(message = 'The account changed while the request was running.') {
		super(message);
		this.name = 'AccountChangedError';
	}
}

export function isAccountChangedError(value: unknown): value is AccountChangedError {
	return value instanceof AccountChangedError || (value as { code?: unknown } | null)?.code === 'ACCOUNT_CHANGED';
}

let generation = 0;
let inTransition = false;

export function currentAccountGeneration(): number {
	return generation;
}

/** The number is unchanged and no sign-in or sign-out is under way (nor signed out after one). */
export function isAccountGenerationCurrent(g: number): boolean {
	return g === generation && !inTransition;
}

/** The check for ordinary work. */
export function assertAccountGeneration(g: number): void {
	if (!isAccountGenerationCurrent(g)) throw new AccountChangedError();
}

/** Compares the number only: for work that belongs to the account change itself. */
export function assertSameAccountGeneration(g: number): void {
	if (g !== generation) throw new AccountChangedError();
}

/** Session service only: a sign-in or sign-out begins. */
export function beginAccountChange(): void {
	generation += 1;
	inTransition = true;
}

/** Session service only: a sign-in has put the new profile in place. */
export function completeAccountChange(): void {
	generation += 1;
	inTransition = false;
}

/** The same operations under the names the data services use. */
export const accountGeneration = {
	current: currentAccountGeneration,
	isCurrent: isAccountGenerationCurrent,
	assert: assertAccountGeneration,
	assertSame: assertSameAccountGeneration
} as const;

/** Tests only: back to the state of a fresh page load. */
export function resetAccountGenerationForTests(): void {
	generation = 0;
	inTransition = false;
}
