// Which catalogue text a banner shows, as plain rules.
import type { ConnectionProblem } from '$lib/utils/connection-diagnosis';

export function offlineMessageKey(problem: ConnectionProblem | null): string {
	switch (problem) {
		case 'no-internet':
			return 'common.noInternetMessage';
		case 'api-down':
			return 'common.serverDownMessage';
		case 'api-slow':
			return 'common.serverSlowMessage';
		default:
			return 'common.offlineMessage';
	}
}

const SERVER_STATUS = /(?:server error|status|api error)\s*5\d\d\b/i;
const GATEWAY = /bad gateway|gateway timeout|service unavailable/i;

/** The text for the first entry of the sync store's errors. */
export function syncErrorKey(entry: string): string {
	if (entry.startsWith('VIDEO:')) return 'notices.videoError';
	if (entry.startsWith('SYNC_DISCARDED:')) {
		const status = entry.slice('SYNC_DISCARDED:'.length).trim();
		if (status === '403') return 'sync.discardedForbidden';
		if (status === '404') return 'sync.discardedGone';
		return 'sync.discardedInvalid';
	}
	// A full disk is the user's to mend, not a wait: say so rather than "we'll try again".
	if (/no space left on device/i.test(entry)) return 'sync.diskFull';
	if (SERVER_STATUS.test(entry) || GATEWAY.test(entry)) return 'sync.serverUnavailable';
	return 'sync.genericError';
}

export type WaitingText = { key: string; count: number };

export function waitingText(
	failed: number,
	pending: number,
	total: number,
	nextRetryAt: number | null,
	now: number
): WaitingText {
	if (failed > 0) return { key: 'notices.videosFailed', count: failed };
	if (nextRetryAt !== null && nextRetryAt > now) return { key: 'notices.videosRetry', count: pending };
	return { key: 'notices.waiting', count: total };
}
