// Notification records: as the back end stores them, and as the page lists them.

/** An item of GET /notifications, and a hub message once its keys are converted. */
export interface ServerNotification {
	notificationId: string | number;
	type: string;
	title: string;
	message?: string | null;
	createdAt: string;
	isRead: boolean;
	analysisId?: string | null;
	horseId?: string | null;
	horseName?: string | null;
	actionUrl?: string | null;
}

export type NotificationKind = 'success' | 'error' | 'warning' | 'info';

export interface AppNotification {
	id: string;
	type: NotificationKind;
	title: string;
	message: string;
	timestamp: Date;
	isRead: boolean;
	analysisId?: string;
	horseId?: string;
	horseName?: string;
	navigationUrl?: string;
	isBackend: boolean;
}

export const BACKEND_PREFIX = 'backend_';
export const MAX_NOTIFICATIONS = 100;

const KINDS: Record<string, NotificationKind> = {
	analysis_completed: 'success',
	analyses_moved: 'success',
	horse_of_the_week: 'success',
	analysis_failed: 'error',
	share_revoked: 'warning',
	diary_reminder: 'warning'
};

export function notificationKind(type: string): NotificationKind {
	return Object.hasOwn(KINDS, type) ? KINDS[type] : 'info';
}

function present(value: unknown): string | undefined {
	return value === undefined || value === null ? undefined : String(value);
}

export function toAppNotification(record: ServerNotification): AppNotification {
	const entry: AppNotification = {
		id: `${BACKEND_PREFIX}${record.notificationId}`,
		type: notificationKind(record.type),
		title: record.title ?? '',
		message: record.message ?? '',
		timestamp: new Date(record.createdAt),
		isRead: record.isRead === true,
		isBackend: true
	};
	const analysisId = present(record.analysisId);
	const horseId = present(record.horseId);
	const horseName = present(record.horseName);
	const navigationUrl = present(record.actionUrl);
	if (analysisId !== undefined) entry.analysisId = analysisId;
	if (horseId !== undefined) entry.horseId = horseId;
	if (horseName !== undefined) entry.horseName = horseName;
	if (navigationUrl !== undefined) entry.navigationUrl = navigationUrl;
	return entry;
}

/** The hub sends the record with upper camel case keys: lower the first letter of each top-level key. */
export function lowerFirstKeys(payload: unknown): unknown {
	if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return payload;
	const out: Record<string, unknown> = {};
	for (const [key, value] of Object.entries(payload)) out[key.charAt(0).toLowerCase() + key.slice(1)] = value;
	return out;
}

/** "local_", the epoch milliseconds, "_" and up to nine random base-36 characters. */
export function localNotificationId(now = Date.now()): string {
	return `local_${now}_${Math.random().toString(36).slice(2, 11)}`;
}

export function newestFirst(a: AppNotification, b: AppNotification): number {
	return b.timestamp.getTime() - a.timestamp.getTime();
}
