// The sign-up form's checks: every field is checked on each submission, so the
// user sees all that is wrong at once.
type Translate = (key: string) => string;

export interface SignUpValues {
	firstName: string;
	lastName: string;
	username: string;
	email: string;
	password: string;
	confirmPassword: string;
	terms: boolean;
}

export type SignUpErrors = Record<
	'firstName' | 'lastName' | 'username' | 'email' | 'password' | 'confirmPassword' | 'terms',
	string
>;

export const noSignUpErrors = (): SignUpErrors => ({
	firstName: '',
	lastName: '',
	username: '',
	email: '',
	password: '',
	confirmPassword: '',
	terms: ''
});

const EMAIL_PATTERN = /^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$/;
const SYMBOLS = '!@#$%^&*()_+-=[]{};\':"\\|,.<>?';

export interface PasswordChecks {
	length: boolean;
	lower: boolean;
	upper: boolean;
	digit: boolean;
	symbol: boolean;
}

export function passwordChecks(password: string): PasswordChecks {
	return {
		length: password.length >= 8,
		lower: /[a-z]/.test(password),
		upper: /[A-Z]/.test(password),
		digit: /[0-9]/.test(password),
		symbol: [...password].some((c) => SYMBOLS.includes(c))
	};
}

/** The username rules, first match wins; shared with the username page. */
export function usernameError(username: string, t: Translate): string {
	if (!username.trim()) return t('auth.usernameRequired');
	if (/\s/.test(username)) return t('auth.usernameNoSpaces');
	if (username.length < 3 || username.length > 20) return t('auth.usernameLength');
	return '';
}

export function passwordError(password: string, t: Translate): string {
	if (!password) return t('auth.passwordRequired');
	const c = passwordChecks(password);
	const failed: string[] = [];
	if (!c.length) failed.push(t('auth.passwordMinLength'));
	if (password.length > 100) failed.push('no more than 100 characters');
	if (!c.lower) failed.push(t('auth.passwordLowercase'));
	if (!c.upper) failed.push(t('auth.passwordUppercase'));
	if (!c.digit) failed.push(t('auth.passwordNumber'));
	if (!c.symbol) failed.push(t('auth.passwordSymbol'));
	return failed.length ? `${t('auth.passwordRequirements')} ${failed.join(', ')}` : '';
}

export function validateSignUp(v: SignUpValues, t: Translate): SignUpErrors {
	const e = noSignUpErrors();
	if (!v.firstName.trim()) e.firstName = t('auth.firstNameRequired');
	if (!v.lastName.trim()) e.lastName = t('auth.lastNameRequired');
	e.username = usernameError(v.username, t);
	if (!v.email.trim()) e.email = t('auth.emailRequired');
	else if (!EMAIL_PATTERN.test(v.email)) e.email = t('auth.emailInvalid');
	e.password = passwordError(v.password, t);
	if (v.password !== v.confirmPassword) e.confirmPassword = t('auth.passwordsDoNotMatch');
	if (!v.terms) e.terms = t('auth.termsAcceptRequired');
	return e;
}

export const isValid = (e: SignUpErrors): boolean => Object.values(e).every((text) => !text);

/**
 * The shown errors with those of fields that are now right taken away. Errors
 * only go while typing: a new one waits for the next submission.
 */
export function settledErrors(shown: SignUpErrors, v: SignUpValues, t: Translate): SignUpErrors {
	const now = validateSignUp(v, t);
	const next = { ...shown };
	let changed = false;
	for (const key of Object.keys(next) as (keyof SignUpErrors)[]) {
		if (next[key] && !now[key]) {
			next[key] = '';
			changed = true;
		}
	}
	return changed ? next : shown;
}

/** The username page's rules: length of the trimmed name before blanks, unlike sign-up. */
export function chosenUsernameError(username: string, t: Translate): string {
	const trimmed = username.trim();
	if (!trimmed) return t('auth.usernameRequired');
	if (trimmed.length < 3 || trimmed.length > 20) return t('auth.usernameLength');
	if (/\s/.test(username)) return t('auth.usernameNoSpaces');
	return '';
}
