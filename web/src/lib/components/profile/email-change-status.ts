// The e-mail change status the back end keeps for an account.

export interface EmailChangeStatus {
	hasPendingChange: boolean;
	currentEmail?: string;
	newEmail?: string;
	expiresAt?: string | null;
}
