import { describe, expect, it } from 'vitest';
import { isAdministrator } from '$lib/components/admin/admin-form';
import { horseIdFromPath, notificationTarget, relativeTime, SIDEBAR_ENTRIES, unreadBadgeText } from './nav';

const active = (path: string) => SIDEBAR_ENTRIES.filter((e) => e.isActive(path)).map((e) => e.key);
const HORSE = '3F2504E0-4F89-11D3-9A0C-0305E82C3301';

describe('the signed-in frame rules', () => {
	it.each([
		['/app', ['home']],
		['/app/horses', ['horses']],
		[`/app/horses/${HORSE}`, ['horses']],
		['/app/analyses/new', ['analyses']],
		['/app/files', ['files']],
		['/app/calendar', ['calendar']],
		['/app/settings', []]
	])('%s marks %j active', (path, keys) => expect(active(path)).toEqual(keys));

	it.each([
		[`/app/horses/${HORSE}`, HORSE],
		[`/app/horses/${HORSE.toLowerCase()}/diary`, HORSE.toLowerCase()],
		['/app/horses', null],
		['/app/horses/123', null],
		[`/app/horses/${HORSE}x`, null],
		[`/app/analyses/${HORSE}`, null]
	])('Add files on %s preselects %s', (path, id) => expect(horseIdFromPath(path)).toBe(id));

	it.each([
		[0, null],
		[1, '1'],
		[9, '9'],
		[10, '9+'],
		[11, '9+']
	])('%i unread show %s', (count, text) => expect(unreadBadgeText(count)).toBe(text));

	it.each([
		[30_000, null],
		[60_000, { count: 1, unit: 'minute' }],
		[59 * 60_000 + 59_000, { count: 59, unit: 'minute' }],
		[3 * 3_600_000 + 5, { count: 3, unit: 'hour' }],
		[2 * 86_400_000 + 23 * 3_600_000, { count: 2, unit: 'day' }]
	])('%i ms ago reads %j', (ago, expected) => {
		const now = new Date('2026-12-19T10:00:00Z');
		expect(relativeTime(new Date(now.getTime() - ago), now)).toEqual(expected);
	});

	it.each([
		[
			{ type: 'error', analysisId: 'a1' },
			{ path: '/app/analyses', external: false }
		],
		[
			{ type: 'success', analysisId: 'a1', navigationUrl: '/x' },
			{ path: '/app/analyses/a1', external: false }
		],
		[
			{ type: 'info', navigationUrl: 'https://example.com' },
			{ path: 'https://example.com', external: true }
		],
		[{ type: 'info' }, null]
	] as const)('a click on %j leads to %j', (n, target) => expect(notificationTarget(n)).toEqual(target));

	it.each([
		[{ userRoles: [{ roleName: 'SuperAdmin' }] }, true],
		[{ userRoles: [{ roleName: 'User' }, { roleName: 'Admin' }] }, true],
		[{ userRoles: [{ roleName: 'User' }] }, false],
		[{ userRoles: ['Admin'] }, false],
		[{}, false],
		[null, false]
	])('profile %j is an administrator: %s', (profile, admin) => expect(isAdministrator(profile)).toBe(admin));
});
