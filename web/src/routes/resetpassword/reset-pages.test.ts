import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const state = vi.hoisted(() => ({ page: { url: new URL('app://localhost/resetpassword/confirm?token=tok') } }));
vi.mock('$app/state', () => state);
const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const toasts = vi.hoisted(() => [] as [string, string][]);
vi.mock('svelte-sonner', () => ({
	toast: {
		success: (m: string) => void toasts.push(['success', m]),
		error: (m: string) => void toasts.push(['error', m])
	}
}));
const session = vi.hoisted(() => ({
	confirmPasswordReset: vi.fn(async (_t: string, _p: string): Promise<unknown> => ({})),
	logout: vi.fn(async () => {})
}));
vi.mock('$lib/services/session', async (original) => ({
	...(await original<typeof import('$lib/services/session')>()),
	confirmPasswordReset: session.confirmPasswordReset,
	logout: session.logout
}));

import ConfirmPage from './confirm/+page.svelte';
import LogoutPage from './logout/+page.svelte';

let component: Record<string, unknown> | null = null;
beforeEach(() => {
	toasts.length = 0;
	goto.mockClear();
	session.confirmPasswordReset.mockReset().mockResolvedValue({});
	session.logout.mockClear();
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
});

function type(id: string, value: string) {
	const input = document.querySelector<HTMLInputElement>(`#${id}`)!;
	input.value = value;
	input.dispatchEvent(new Event('input'));
}

describe('the new-password page', () => {
	it.each([
		['abcdefg', 'abcdefg', 'Password must be at least 8 characters long', false],
		['abc', 'abcdefgh', 'Passwords do not match', false],
		['abcdefgh', 'abcdefgh', 'Password reset successfully', true]
	])('%j / %j toasts %j', async (pw, confirm, text, sent) => {
		state.page.url = new URL('app://localhost/resetpassword/confirm?token=tok');
		component = mount(ConfirmPage, { target: document.body });
		flushSync();
		type('newPassword', pw);
		type('confirmPassword', confirm);
		flushSync();
		document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
		await new Promise((r) => setTimeout(r, 0));
		expect(toasts.at(-1)![1]).toBe(text);
		expect(session.confirmPasswordReset.mock.calls.length > 0).toBe(sent);
		if (sent) expect(session.confirmPasswordReset).toHaveBeenCalledWith('tok', pw);
	});

	it('without a token goes back to the reset request', () => {
		state.page.url = new URL('app://localhost/resetpassword/confirm');
		component = mount(ConfirmPage, { target: document.body });
		flushSync();
		expect(toasts).toEqual([['error', 'This link is invalid or has expired.']]);
		expect(goto).toHaveBeenCalledWith('/resetpassword');
	});
});

describe('the sign-out link page', () => {
	it('signs out only after the user confirms', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		onTestFinished(() => void vi.useRealTimers());
		component = mount(LogoutPage, { target: document.body });
		flushSync();
		// Everything the page set going by itself has run: no sign-out among it.
		await vi.runAllTimersAsync();
		expect(session.logout).not.toHaveBeenCalled();
		expect(goto).not.toHaveBeenCalled();
		document.querySelector<HTMLButtonElement>('[data-slot="confirm-sign-out"]')!.click();
		await vi.runAllTimersAsync();
		expect(session.logout).toHaveBeenCalledTimes(1);
		expect(goto).toHaveBeenCalledWith('/');
	});
});
