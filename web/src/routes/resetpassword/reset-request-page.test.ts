import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../../tests/fake-backend';

const toasts = vi.hoisted(() => [] as [string, string][]);
vi.mock('svelte-sonner', () => ({
	toast: {
		success: (m: string) => void toasts.push(['success', m]),
		error: (m: string) => void toasts.push(['error', m])
	}
}));

import ResetRequestPage from './+page.svelte';

const backend = useFakeBackend();
const ROUTE = `${new URL(API_BASE).pathname}/users/password-reset`;
const ADDRESS = 'anna@example.com';
let component: Record<string, unknown> | null = null;
let logged: unknown[][] = [];

beforeEach(() => {
	toasts.length = 0;
	logged = [];
	for (const level of ['error', 'warn', 'log', 'info', 'debug'] as const)
		vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args));
	component = mount(ResetRequestPage, { target: document.body });
	flushSync();
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	vi.restoreAllMocks();
});

const input = () => document.querySelector<HTMLInputElement>('#email');
const button = () => document.querySelector<HTMLButtonElement>('button[type="submit"]');
const description = () => document.querySelector('h1 + p')!.textContent;

/** Until the condition holds, the page's changes flushed before each look. */
async function until(done: () => boolean) {
	await vi.waitFor(
		() => {
			flushSync();
			if (!done()) throw new Error('not yet');
		},
		{ timeout: 20000, interval: 10 }
	);
}

function send(address: string) {
	input()!.value = address;
	input()!.dispatchEvent(new Event('input'));
	flushSync();
	document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
	flushSync();
}

describe('the reset-request page', () => {
	it('starts with the form and its texts', () => {
		expect(document.querySelector('h1')!.textContent).toBe('Reset password');
		expect(description()).toBe('Enter your email below to reset your password');
		expect(input()!.required).toBe(true);
		expect(input()!.maxLength).toBe(100);
		expect(button()!.textContent!.trim()).toBe('Send reset email');
		expect([...document.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent])).toEqual(
			expect.arrayContaining([
				['/', 'Login'],
				['/signup', 'Sign up']
			])
		);
	});

	it('refuses an empty address without a request', async () => {
		send('');
		expect(toasts).toEqual([['error', 'Email is required']]);
		expect(await backend.fake.requests(ROUTE)).toEqual([]);
	});

	it.each([
		['a message', { status: 200, body: { message: 'Check your inbox' } }, ['success', 'Check your inbox']],
		['no message', { status: 200, body: {} }, ['success', 'Password reset instructions sent to your email']],
		[
			'an empty message',
			{ status: 200, body: { message: '' } },
			['success', 'Password reset instructions sent to your email']
		]
	])('a reply with %s is shown and the page says where the link went', async (_name, reply, toast) => {
		await backend.fake.script(ROUTE, reply);
		send(ADDRESS);
		await until(() => toasts.length > 0);
		expect(toasts).toEqual([toast]);
		const [sent] = await backend.fake.requests(ROUTE);
		expect(JSON.parse(sent.body)).toEqual({ email: ADDRESS });
		expect(description()).toBe('Check your email for password reset instructions');
		const view = document.querySelector('[data-slot="reset-sent"]')!;
		expect(view.querySelector('strong')!.textContent).toBe(ADDRESS);
		expect(view.textContent).toContain("We've sent a password reset link to");
		expect(view.textContent).toContain("If you don't see the email, check your spam folder");
		// Retry brings back an empty form.
		view.querySelector('button')!.click();
		flushSync();
		expect(input()!.value).toBe('');
		expect(description()).toBe('Enter your email below to reset your password');
	});

	it.each([
		[
			'400 with a message',
			{ status: 400, body: { message: 'No account with that address' } },
			'No account with that address'
		],
		['404 without a message', { status: 404, body: {} }, 'Failed to request password reset'],
		['429 with an empty message', { status: 429, body: { message: '' } }, 'Failed to request password reset'],
		[
			'500 without JSON',
			{ status: 500, body: 'oops', headers: { 'content-type': 'text/plain' } },
			'Internal Server Error'
		],
		['a dropped connection', { drop: true }, null]
	])('%s: an error toast, and the form stays filled', async (_name, reply, text) => {
		await backend.fake.script(ROUTE, reply);
		send(ADDRESS);
		expect(button()!.disabled).toBe(true);
		expect(button()!.textContent!.trim()).toBe('Sending...');
		await until(() => toasts.length > 0);
		expect(toasts).toHaveLength(1);
		expect(toasts[0][0]).toBe('error');
		if (text !== null) expect(toasts[0][1]).toBe(text);
		else expect(toasts[0][1]).toBeTruthy();
		expect(input()!.value).toBe(ADDRESS);
		expect(input()!.disabled).toBe(false);
		expect(button()!.textContent!.trim()).toBe('Send reset email');
		expect(document.querySelector('[data-slot="reset-sent"]')).toBeNull();
		// The address is not written to any log.
		expect(JSON.stringify(logged.map((args) => args.map(String)))).not.toContain(ADDRESS);
	});
});
