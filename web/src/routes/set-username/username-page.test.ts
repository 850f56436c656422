import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('svelte-sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
const session = vi.hoisted(() => ({ setUsername: vi.fn(async (_name: string) => ({})) }));
vi.mock('$lib/services/session', async (original) => ({
	...(await original<typeof import('$lib/services/session')>()),
	setUsername: session.setUsername
}));

import { currentUser } from '$lib/services/session';
import UsernamePage from './+page.svelte';

let component: Record<string, unknown> | null = null;
beforeEach(() => {
	goto.mockClear();
	session.setUsername.mockReset().mockResolvedValue({});
	currentUser.set({ userId: 'u1', email: 'a@example.com', requiresUsername: true } as never);
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	currentUser.set(null);
	vi.restoreAllMocks();
});

function submit(value: string) {
	component = mount(UsernamePage, { target: document.body });
	flushSync();
	const input = document.querySelector<HTMLInputElement>('#username')!;
	input.value = value;
	input.dispatchEvent(new Event('input'));
	flushSync();
	document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
	flushSync();
}

const shown = () => document.querySelector('[data-slot="username-error"]')?.textContent ?? '';

describe('the username page', () => {
	it.each([
		['ab ', 'Username must be between 3 and 20 characters', null],
		['  ', 'Username is required', null],
		[' abc', 'Username cannot contain spaces', null],
		['a b', 'Username cannot contain spaces', null],
		['AnnaB', '', 'annab']
	])('%j shows %j and sends %j', async (value, error, sent) => {
		submit(value);
		await Promise.resolve();
		expect(shown()).toBe(error);
		if (sent === null) expect(session.setUsername).not.toHaveBeenCalled();
		else expect(session.setUsername).toHaveBeenCalledWith(sent);
	});

	it('shows the server refusal under the field', async () => {
		session.setUsername.mockRejectedValue(new Error('This username is already taken.'));
		submit('anna');
		await vi.waitFor(() => {
			flushSync();
			expect(shown()).toBe('This username is already taken.');
		});
		expect(goto).not.toHaveBeenCalled();
	});

	it.each([
		[null, '/'],
		[{ userId: 'u1', requiresUsername: false }, '/app']
	])('a current user %j is sent to %s', (user, target) => {
		currentUser.set(user as never);
		component = mount(UsernamePage, { target: document.body });
		flushSync();
		expect(goto).toHaveBeenCalledWith(target);
	});
});
