// The profile's account facts for a working account whose profile leaves out
// `isActive` and `createdAt`: active, and no "N/A" member-since row.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('$lib/services/users', () => ({ getEmailChangeStatus: vi.fn(async () => ({ hasPendingChange: false })) }));

import AccountTable from './AccountTable.svelte';

let component: Record<string, unknown> | null = null;
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.innerHTML = '';
});

function rows(profile: Record<string, unknown>): string[] {
	component = mount(AccountTable, {
		target: document.body,
		props: { profile: { userId: 'u-1', username: 'demo', ...profile }, mode: 'full' } as never
	});
	flushSync();
	return [...document.querySelectorAll('tr')].map((r) =>
		[...r.querySelectorAll('th, td')].map((cell) => cell.textContent?.replace(/\s+/g, ' ').trim()).join(' ')
	);
}

describe('AccountTable', () => {
	it.each([
		[{ isEmailVerified: true }, 'Account Status Active', false],
		[{ isActive: true, createdAt: '2024-03-05T09:30:00Z' }, 'Account Status Active', true],
		[{ isActive: false }, 'Account Status Inactive', false]
	])('%o shows %j (member since: %s)', (profile, status, memberSince) => {
		const shown = rows(profile);
		expect(shown).toContain(status);
		expect(shown.some((r) => r.startsWith('Member Since'))).toBe(memberSince);
		expect(shown.some((r) => r.includes('N/A') && r.startsWith('Member Since'))).toBe(false);
	});
});
