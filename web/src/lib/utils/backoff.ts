// The wait before a retry that backs off: `baseMs` for the first retry,
// doubled for every retry after it, never more than `maxMs`.
//
//   await sleep(backoffDelay(attempt, 1000, 3000));   // 1 s, 2 s, 3 s, 3 s, ...

/** `attempt` counts the retries before this one (0 for the first); a negative, fractional or odd count reads as its floor or 0. */
export function backoffDelay(attempt: number, baseMs: number, maxMs = Number.POSITIVE_INFINITY): number {
	const n = Number.isFinite(attempt) ? Math.max(0, Math.floor(attempt)) : 0;
	return Math.min(baseMs * 2 ** n, maxMs);
}
