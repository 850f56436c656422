// The text of a failure as logs, notices and reports show it: an Error's
// message, a host's error string as it stands, else the value as text.

export function errorText(error: unknown): string {
	if (error instanceof Error) return error.message;
	if (typeof error === 'string') return error;
	const message = (error as { message?: unknown } | null)?.message;
	return typeof message === 'string' ? message : String(error);
}
