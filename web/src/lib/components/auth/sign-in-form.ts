// What the sign-in form decides before and after `loginUser`, kept apart from the
// page so the rules can be checked without a browser.
import type { LoginResult } from '$lib/services/session';

export interface SignInErrors {
	identifier: string;
	password: string;
	general: string;
	isEmailVerification: boolean;
}

export const noErrors = (): SignInErrors => ({ identifier: '', password: '', general: '', isEmailVerification: false });

type Translate = (key: string) => string;

/** Blank-only identifiers are refused; the password is checked as typed. */
export function validateSignIn(identifier: string, password: string, t: Translate): SignInErrors {
	const errors = noErrors();
	if (!identifier.trim()) errors.identifier = t('auth.emailOrUsernameRequired');
	if (!password) errors.password = t('auth.passwordRequired');
	return errors;
}

export const hasFieldErrors = (e: SignInErrors): boolean => Boolean(e.identifier || e.password);

const INVALID_CREDENTIAL_TEXTS = new Set(['Invalid username or password.', 'Invalid email or password.']);

/** The text of the error box for a refused sign-in, and whether it is the unverified-e-mail case. */
export function refusalText(result: LoginResult, t: Translate): { text: string; verification: boolean } {
	if (result.requiresEmailVerification) return { text: t('auth.emailNotVerified'), verification: true };
	const message = result.message || t('auth.loginFailed');
	return { text: INVALID_CREDENTIAL_TEXTS.has(message) ? t('auth.invalidCredentials') : message, verification: false };
}
