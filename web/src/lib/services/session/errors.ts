// The session's own errors, and the test for a failure that ends the session.
import { UserFacingError } from '$lib/api/failures';
export { AccountChangedError, isAccountChangedError } from '$lib/account/account-generation';

export class AuthSessionExpiredError extends Error {
	constructor(message = 'Session expired. Please login again.') {
		super(message);
		this.name = 'AuthSessionExpiredError';
	}
}

export class AuthTemporarilyUnavailableError extends Error {
	constructor(message = 'Your saved session is temporarily unavailable.') {
		super(message);
		this.name = 'AuthTemporarilyUnavailableError';
	}
}

/** A sign-in refused until the e-mail address is verified; `email` gets the new verification mail. */
export class EmailVerificationError extends UserFacingError {
	email: string;

	constructor(message: string, email: string) {
		super(message);
		this.name = 'EmailVerificationError';
		this.email = email;
	}
}

/** The failure's text: its message, or the failure itself when it is a text. */
export function failureText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (error instanceof Error) return error.message;
	return String((error as { message?: unknown } | null)?.message ?? '');
}

/** The failure means the session has ended (sign-out, not a retry). */
export function endsSession(error: unknown): boolean {
	if (error instanceof AuthSessionExpiredError) return true;
	if (failureText(error).includes('AUTH_SESSION_EXPIRED')) return true;
	const e = error as { status?: unknown; code?: unknown; data?: { shouldLogout?: unknown } } | null;
	return e?.code === 'AUTH_SESSION_EXPIRED' || e?.status === 401 || e?.data?.shouldLogout === true;
}
