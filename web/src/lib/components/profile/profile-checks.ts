// The profile dialogs' input checks (first failing check wins) and how each
// dialog turns a refusal of the back end into a field error or a toast. Keys
// are catalogue keys; `params` fill their placeholders.
import { passwordChecks, type PasswordChecks } from '$lib/components/auth/sign-up-form';

export interface Failure<F extends string> {
	field?: F;
	toast?: true;
	key: string;
	params?: Record<string, string>;
}

interface ApiFailure {
	status?: number;
	message?: string;
}

function statusAndMessage(error: unknown): { status: number | undefined; message: string } {
	const e = (error ?? {}) as ApiFailure;
	return { status: typeof e.status === 'number' ? e.status : undefined, message: String(e.message ?? '') };
}

// ---- basic information -------------------------------------------------------

export type BasicField = 'username' | 'firstName' | 'lastName';
export interface BasicInput {
	username: string;
	firstName: string;
	lastName: string;
}

export function checkBasicInfo(input: BasicInput): Failure<BasicField> | null {
	if (input.username.trim() === '') return { field: 'username', key: 'errors.usernameRequired' };
	if (/\s/.test(input.username)) return { field: 'username', key: 'auth.usernameNoSpaces' };
	if (input.username.length > 50) return { field: 'username', key: 'errors.usernameLength' };
	if (input.firstName.length > 100) return { field: 'firstName', key: 'errors.firstNameLength' };
	if (input.lastName.length > 100) return { field: 'lastName', key: 'errors.lastNameLength' };
	return null;
}

/** The record sent: trimmed texts, names left out when empty. */
export function basicInfoChanges(input: BasicInput): Record<string, string> {
	const changes: Record<string, string> = { username: input.username.trim() };
	const first = input.firstName.trim();
	const last = input.lastName.trim();
	if (first) changes.firstName = first;
	if (last) changes.lastName = last;
	return changes;
}

export function basicInfoFailure(error: unknown): Failure<BasicField> {
	const { status, message } = statusAndMessage(error);
	if (status === 400 && message.includes('username')) return { field: 'username', key: 'errors.usernameTaken' };
	if (status === 400) return { toast: true, key: 'errors.invalidRequest' };
	if (status === 403) return { toast: true, key: 'errors.unauthorized' };
	return { toast: true, key: 'errors.updateFailed' };
}

// ---- password ------------------------------------------------------------------

export type PasswordField = 'currentPassword' | 'newPassword' | 'confirmPassword';
export const PASSWORD_MAX_TYPED = 20;

// The sign-up page's five checks, under the dialog's own catalogue keys.
const rule = (key: string, check: keyof PasswordChecks) => ({ key, met: (p: string) => passwordChecks(p)[check] });
export const PASSWORD_RULES = [
	rule('userProfile.changePassword.requirements.minLength', 'length'),
	rule('userProfile.changePassword.requirements.lowercase', 'lower'),
	rule('userProfile.changePassword.requirements.uppercase', 'upper'),
	rule('userProfile.changePassword.requirements.number', 'digit'),
	rule('userProfile.changePassword.requirements.symbol', 'symbol')
] as const;

export interface PasswordInput {
	currentPassword: string;
	newPassword: string;
	confirmPassword: string;
}

/** The failed rules' texts are joined by the caller (", ") after translation. */
export function checkPassword(input: PasswordInput): (Failure<PasswordField> & { rules?: string[] }) | null {
	if (!input.currentPassword)
		return { field: 'currentPassword', key: 'userProfile.changePassword.errors.currentRequired' };
	if (!input.newPassword) return { field: 'newPassword', key: 'userProfile.changePassword.errors.newRequired' };
	if (!input.confirmPassword)
		return { field: 'confirmPassword', key: 'userProfile.changePassword.errors.confirmRequired' };
	if (input.newPassword !== input.confirmPassword) {
		return { field: 'confirmPassword', key: 'userProfile.changePassword.errors.mismatch' };
	}
	const failed = PASSWORD_RULES.filter((rule) => !rule.met(input.newPassword)).map((rule) => rule.key);
	if (failed.length > 0) return { field: 'newPassword', key: failed[0], rules: failed };
	return null;
}

export function passwordFailure(error: unknown): Failure<PasswordField> {
	const { status, message } = statusAndMessage(error);
	if (status === 400 && (message.includes('current password') || message.includes('incorrect'))) {
		return { field: 'currentPassword', key: 'userProfile.changePassword.errors.incorrect' };
	}
	if (status === 400 && message.includes('password')) {
		return { field: 'newPassword', key: 'userProfile.changePassword.errors.requirements' };
	}
	if (status === 400) return { field: 'currentPassword', key: 'errors.invalidRequest' };
	if (status === 403) return { toast: true, key: 'auth.passwordChangePermissionDenied' };
	return { toast: true, key: 'auth.passwordChangeFailed' };
}

// ---- e-mail ----------------------------------------------------------------------

export type EmailField = 'newEmail';
const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function checkNewEmail(value: string, currentEmail: string | undefined): Failure<EmailField> | null {
	if (value.trim() === '') return { field: 'newEmail', key: 'userProfile.changeEmail.errors.required' };
	if (!EMAIL_SHAPE.test(value)) return { field: 'newEmail', key: 'userProfile.changeEmail.errors.invalid' };
	if (value.length > 100) return { field: 'newEmail', key: 'userProfile.changeEmail.errors.length' };
	if (value.toLowerCase() === (currentEmail ?? '').toLowerCase()) {
		return { field: 'newEmail', key: 'userProfile.changeEmail.errors.same' };
	}
	return null;
}

export function emailFailure(error: unknown): Failure<EmailField> {
	const { status, message } = statusAndMessage(error);
	if (status === 400 && (message.includes('already in use') || message.includes('exists'))) {
		return { field: 'newEmail', key: 'userProfile.changeEmail.errors.inUse' };
	}
	if (status === 400) return { field: 'newEmail', key: 'userProfile.changeEmail.errors.invalid' };
	if (status === 403) return { toast: true, key: 'auth.emailChangePermissionDenied' };
	return { toast: true, key: 'auth.emailChangeFailed' };
}

// ---- deletion ----------------------------------------------------------------------

export function confirmationMatches(typed: string, word: string): boolean {
	return typed.trim().toUpperCase() === word;
}

export function checkDeletion(typed: string, word: string): Failure<'confirmation'> | null {
	if (typed.trim() === '')
		return { field: 'confirmation', key: 'userProfile.deleteAccount.errors.match', params: { text: word } };
	if (!confirmationMatches(typed, word)) {
		return { field: 'confirmation', key: 'userProfile.deleteAccount.errors.exactMatch', params: { text: word } };
	}
	return null;
}

export function deletionFailure(error: unknown): Failure<never> {
	const { status } = statusAndMessage(error);
	if (status === 403) return { toast: true, key: 'settings.deleteAccountPermissionDenied' };
	if (status === 404) return { toast: true, key: 'settings.accountNotFound' };
	return { toast: true, key: 'settings.deleteAccountFailed' };
}
