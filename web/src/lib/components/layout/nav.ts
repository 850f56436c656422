// The signed-in frame's rules, as plain functions: which sidebar entry is
// active, which horse a path names, how the bell counts and how old a
// notification reads.
import type { AppNotification } from '$lib/notifications';

export type SidebarIcon = 'home' | 'horse' | 'chart' | 'document' | 'calendar' | 'help';

export interface SidebarEntry {
	key: string;
	labelKey: string;
	/** An in-app path, or "external" for the website's help pages. */
	href: string;
	icon: SidebarIcon;
	isActive(path: string): boolean;
}

const contains = (segment: string) => (path: string) => path.includes(segment);

export const SIDEBAR_ENTRIES: readonly SidebarEntry[] = [
	{ key: 'home', labelKey: 'sidebar.home', href: '/app', icon: 'home', isActive: (p) => p === '/app' },
	{ key: 'horses', labelKey: 'sidebar.horses', href: '/app/horses', icon: 'horse', isActive: contains('/app/horses') },
	{
		key: 'analyses',
		labelKey: 'sidebar.analyses',
		href: '/app/analyses',
		icon: 'chart',
		isActive: contains('/app/analyses')
	},
	{ key: 'files', labelKey: 'sidebar.files', href: '/app/files', icon: 'document', isActive: contains('/app/files') },
	{
		key: 'calendar',
		labelKey: 'sidebar.calendar',
		href: '/app/calendar',
		icon: 'calendar',
		isActive: contains('/app/calendar')
	},
	{ key: 'help', labelKey: 'sidebar.help', href: 'external', icon: 'help', isActive: () => false }
];

const HORSE_DETAIL = /^\/app\/horses\/([0-9a-fA-F-]{36})(?:\/|$)/;

/** The horse a detail path names (36 hexadecimal digits and "-"), or null. */
export function horseIdFromPath(path: string): string | null {
	return HORSE_DETAIL.exec(path)?.[1] ?? null;
}

/** The bell's badge: nothing at 0, the count up to 9, then "9+". */
export function unreadBadgeText(count: number): string | null {
	if (count <= 0) return null;
	return count > 9 ? '9+' : String(count);
}

export interface RelativeTime {
	count: number;
	unit: 'day' | 'hour' | 'minute';
}

/** Whole days, hours or minutes since the timestamp, rounded down; null under a minute ("just now"). */
export function relativeTime(timestamp: Date, now: Date = new Date()): RelativeTime | null {
	const minutes = Math.floor((now.getTime() - timestamp.getTime()) / 60_000);
	if (minutes >= 1440) return { count: Math.floor(minutes / 1440), unit: 'day' };
	if (minutes >= 60) return { count: Math.floor(minutes / 60), unit: 'hour' };
	if (minutes >= 1) return { count: minutes, unit: 'minute' };
	return null;
}

/** Where a click on a notification leads: null to stay. */
export function notificationTarget(
	n: Pick<AppNotification, 'type' | 'analysisId' | 'navigationUrl'>
): { path: string; external: boolean } | null {
	if (n.analysisId)
		return { path: n.type === 'error' ? '/app/analyses' : `/app/analyses/${n.analysisId}`, external: false };
	if (n.navigationUrl) return { path: n.navigationUrl, external: true };
	return null;
}
