// The signed-in area checks the session once more before any of its screens.
import { redirect } from '@sveltejs/kit';
import { authSessionStatus, initializeAuth, startTokenRefreshTimer } from '$lib/services/session';
import { hasPendingTransfer } from '$lib/services/pending-transfer';

export async function load(): Promise<void> {
	await initializeAuth();
	if (authSessionStatus.current === 'unauthenticated') redirect(302, '/');
	startTokenRefreshTimer();
	// A transfer link opened before signing in is taken up again.
	if (hasPendingTransfer()) redirect(302, '/transfer-horse');
}
