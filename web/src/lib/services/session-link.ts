// What the data layer uses of the session service and the API client, in one
// place: the offline store, caches, connectivity and sync import these names
// from here and nowhere else.
//
// Until the session service lands this module holds small stand-ins with the
// same names and meaning (account generation counter, the signed-in user id).
export const API_BASE_URL = 'http://localhost:7071/api';

export class AccountChangedError extends Error {
	readonly code = 'ACCOUNT_CHANGED';
	constructor() {
		super('The account changed while the request was running.');
		this.name = 'AccountChangedError';
	}
}

let generation = 0;
let inTransition = false;
let userId: string | null = null;
let token: string | null = null;

export function currentAccountGeneration(): number {
	return generation;
}

export function isAccountGenerationCurrent(g: number): boolean {
	return g === generation && !inTransition;
}

export function assertAccountGeneration(g: number): void {
	if (!isAccountGenerationCurrent(g)) throw new AccountChangedError();
}

export function assertSameAccountGeneration(g: number): void {
	if (g !== generation) throw new AccountChangedError();
}

export function beginAccountChange(): void {
	generation += 1;
	inTransition = true;
}

export function completeAccountChange(): void {
	generation += 1;
	inTransition = false;
}

export function getCurrentUserId(): string | null {
	return userId;
}

export function getToken(): string | null {
	return token;
}

export async function getValidAuthToken(): Promise<string | null> {
	return token;
}

/** Stand-in for the session's sign-in: the user and token the data layer sees. */
export function setSessionUser(id: string | null, accessToken: string | null = id ? `token-${id}` : null): void {
	userId = id;
	token = accessToken;
}
