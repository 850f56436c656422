// Sharing and transfer rules: how a share is named and summarised, and which
// text a failed share, transfer or acceptance shows.
import {
	accessFromPermission,
	HORSE_ACCESS_AREAS,
	type AccessLevel,
	type HorseAccess,
	type HorseAccessArea,
	type HorseShare
} from '$lib/services/horses';

type Translate = (key: string, params?: Record<string, string | number>) => string;

export const AREA_LABEL_KEYS: Record<HorseAccessArea, string> = {
	info: 'horses.sharing.partInfo',
	analyses: 'horses.sharing.partAnalyses',
	diary: 'horses.sharing.partDiary',
	finance: 'horses.sharing.partFinance',
	files: 'horses.sharing.partFiles'
};

export const LEVEL_LABEL_KEYS: Record<AccessLevel, string> = {
	none: 'horses.sharing.levelNone',
	view: 'horses.sharing.levelView',
	edit: 'horses.sharing.levelEdit'
};

/** The levels an area offers: the profile is always shared. */
export const levelsOf = (area: HorseAccessArea): AccessLevel[] =>
	area === 'info' ? ['view', 'edit'] : ['none', 'view', 'edit'];

export function shareAccessOf(share: HorseShare): HorseAccess {
	return share.access ? { ...share.access } : accessFromPermission(share.permission);
}

export function shareDisplayName(share: HorseShare): string {
	const name = [share.sharedWithFirstName ?? '', share.sharedWithLastName ?? ''].join(' ').trim();
	return name || `@${share.sharedWithUsername ?? ''}`;
}

export function shareAccessSummary(access: HorseAccess, t: Translate): string {
	const edit = t('horses.sharing.levelEdit').toLowerCase();
	const parts = HORSE_ACCESS_AREAS.filter((area) => area !== 'info' && access[area] !== 'none').map(
		(area) => t(AREA_LABEL_KEYS[area]) + (access[area] === 'edit' ? ` (${edit})` : '')
	);
	return parts.length ? parts.join(' · ') : t('horses.sharing.infoOnly');
}

interface FailedRequest {
	status?: unknown;
	message?: unknown;
	body?: unknown;
}

const statusOf = (error: unknown): unknown => (error as FailedRequest | null)?.status;

function bodyError(error: unknown): string {
	const body = (error as FailedRequest | null)?.body;
	const text = body && typeof body === 'object' ? (body as { error?: unknown }).error : undefined;
	return typeof text === 'string' ? text.trim() : '';
}

export function shareErrorKey(error: unknown): string {
	const status = statusOf(error);
	if (status === 404) return 'horses.sharing.errorUserNotFound';
	if (status === 400) return 'horses.sharing.errorSelfShare';
	return 'notices.shareFailed';
}

/** A failed transfer request: "invite" when the address has no account yet, else the text to show. */
export function transferFailure(error: unknown, t: Translate): { invite: true } | { invite: false; text: string } {
	const status = statusOf(error);
	if (status === 404) return { invite: true };
	if (status === 400) return { invite: false, text: bodyError(error) || t('notices.transferFailed') };
	return { invite: false, text: t('notices.transferFailed') };
}

/** A failed acceptance on the horses list. */
export function acceptFailureText(error: unknown, t: Translate): string {
	const message = (error as FailedRequest | null)?.message;
	if (statusOf(error) === 400 && typeof message === 'string' && message && !message.startsWith('API error'))
		return message;
	return t('horses.sharing.transferError');
}

/** A failed acceptance on the transfer page. */
export function transferPageErrorText(error: unknown, t: Translate): string {
	const status = statusOf(error);
	if (status === 400) return bodyError(error) || t('horses.sharing.transferError');
	if (status === 404) return t('horses.sharing.transferExpired');
	return t('horses.sharing.transferError');
}
