// A horse transfer link opened while signed out waits here, in this tab's
// session storage only, until the user has signed in. The token is a
// credential: it is never logged and never put back into an address.
export const PENDING_TRANSFER_KEY = 'pendingTransferToken';

function storage(): Storage | null {
	try {
		return globalThis.sessionStorage ?? null;
	} catch {
		return null;
	}
}

export function holdPendingTransfer(token: string): void {
	try {
		storage()?.setItem(PENDING_TRANSFER_KEY, token);
	} catch {
		// No session storage: the link has to be opened again after signing in.
	}
}

/** The waiting token, left in storage. */
export function pendingTransfer(): string | null {
	return storage()?.getItem(PENDING_TRANSFER_KEY) || null;
}

export const hasPendingTransfer = (): boolean => !!pendingTransfer();

/** The waiting token, removed from storage: it is used once. */
export function claimPendingTransfer(): string | null {
	const store = storage();
	const token = store?.getItem(PENDING_TRANSFER_KEY) ?? null;
	store?.removeItem(PENDING_TRANSFER_KEY);
	return token || null;
}
