// The password reset pages' checks and answers.
type Translate = (key: string) => string;

/** The first refusal of a new password, or '' to send it; the back end judges its strength. */
export function newPasswordError(token: string, password: string, confirm: string, t: Translate): string {
	if (!token) return t('auth.invalidResetToken');
	if (!password || !confirm) return t('auth.fillAllFields');
	if (password !== confirm) return t('auth.passwordsDoNotMatch');
	if (password.length < 8) return t('auth.passwordMinLengthError');
	return '';
}

export function answerMessage(answer: unknown): string {
	const message = (answer as { message?: unknown } | null)?.message;
	return typeof message === 'string' ? message : '';
}
