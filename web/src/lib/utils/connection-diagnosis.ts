// Where the splash finds the connection diagnosis. It is loaded only when a
// start is slow, so it stays out of the first screen's code.
import type { ConnectivityProblem } from '$lib/connectivity/health';

/** Why the back end cannot be reached. */
export type ConnectionProblem = ConnectivityProblem;

/** Null when the back end answers, else the problem. Never throws. */
export type DiagnoseConnection = (apiTimeoutMs: number, probeTimeoutMs: number) => Promise<ConnectionProblem | null>;

/** The connectivity module's `diagnoseConnection`. */
export async function loadConnectionDiagnosis(): Promise<DiagnoseConnection | null> {
	return (await import('$lib/connectivity/health')).diagnoseConnection;
}

/**
 * The first start's check: null when the back end's health check answers,
 * whatever the system's online flag says; else the problem as the diagnosis
 * names it.
 */
export async function loadReachabilityCheck(): Promise<DiagnoseConnection | null> {
	const health = await import('$lib/connectivity/health');
	return async (apiTimeoutMs, probeTimeoutMs) => {
		const answer = await health.checkApi(apiTimeoutMs);
		return answer === 'ok' ? null : health.explainApiFailure(answer, probeTimeoutMs);
	};
}
