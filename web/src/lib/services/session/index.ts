// The session service: who is signed in, the token pair, sign-in and sign-out,
// and the account generation every page service checks.
export {
	authSessionStatus,
	currentUser,
	sessionRestored,
	sessionRecoveryActive,
	saveProfile,
	USER_STORAGE_KEY,
	BLOCK_DEEPLINK_KEY
} from './state.svelte';
export type { AuthSessionStatus, UserProfile } from './state.svelte';
export { isTokenExpired } from '$lib/account/tokens';
export {
	AuthSessionExpiredError,
	AuthTemporarilyUnavailableError,
	EmailVerificationError,
	AccountChangedError,
	isAccountChangedError,
	endsSession
} from './errors';
export { handTokensToHost } from './stored-pair';
export {
	initializeAuth,
	getAuthenticationStatus,
	ensureAuthenticated,
	isAuthenticated,
	getToken,
	getCurrentUserId,
	getValidAuthToken,
	refreshToken,
	refreshCurrentSession,
	startTokenRefreshTimer,
	stopTokenRefreshTimer,
	logout,
	signOutFinished,
	resetAccountState,
	activateUploadQueue
} from './session';
export type { RefreshResult } from './session';
export {
	loginUser,
	loginWithEmail,
	loginWithUsername,
	loginWithExternal,
	registerUser,
	resendVerificationEmail,
	requestPasswordReset,
	confirmPasswordReset,
	setUsername
} from './sign-in';
export type { LoginResult, ResendResult, SignInReply } from './sign-in';
export {
	currentAccountGeneration,
	isAccountGenerationCurrent,
	assertAccountGeneration,
	assertSameAccountGeneration,
	beginAccountChange,
	completeAccountChange,
	accountGeneration
} from '$lib/account/account-generation';
