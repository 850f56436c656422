// Where the splash finds the connection diagnosis. It is loaded only when a
// start is slow, so it stays out of the first screen's code.

/** Why the back end cannot be reached. */
export type ConnectionProblem = 'offline' | 'no-internet' | 'api-down' | 'api-slow';

/** Null when the back end answers, else the problem. Never throws. */
export type DiagnoseConnection = (apiTimeoutMs: number, probeTimeoutMs: number) => Promise<ConnectionProblem | null>;

/**
 * The connectivity module's `diagnoseConnection`. Until that module is part of
 * the page there is nothing to load, and a slow start shows the boot script's
 * generic message after 8 s.
 */
export async function loadConnectionDiagnosis(): Promise<DiagnoseConnection | null> {
	return null;
}
