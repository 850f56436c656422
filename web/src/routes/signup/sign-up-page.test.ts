import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../../tests/fake-backend';

const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const toasts = vi.hoisted(() => [] as unknown[][]);
vi.mock('svelte-sonner', () => {
	const note =
		(kind: string) =>
		(...args: unknown[]) =>
			void toasts.push([kind, ...args]);
	return { toast: { success: note('success'), error: note('error'), warning: note('warning'), info: note('info') } };
});

import SignUpPage from './+page.svelte';

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
let component: Record<string, unknown> | null = null;

beforeEach(() => {
	goto.mockClear();
	toasts.length = 0;
	vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	vi.restoreAllMocks();
});

const GOOD = {
	'first-name': 'Max',
	'last-name': 'Robinson',
	username: 'maxr',
	email: 'max@example.com',
	password: 'Secret1!',
	'confirm-password': 'Secret1!'
};

function submit(values: Partial<typeof GOOD>, terms = true) {
	component = mount(SignUpPage, { target: document.body });
	flushSync();
	for (const [id, value] of Object.entries({ ...GOOD, ...values })) {
		const input = document.querySelector<HTMLInputElement>(`#${id}`)!;
		input.value = value;
		input.dispatchEvent(new Event('input'));
	}
	const box = document.querySelector<HTMLInputElement>('#terms')!;
	if (box.checked !== terms) box.click();
	flushSync();
	document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
	flushSync();
}

const errorOf = (slot: string) => document.querySelector(`[data-slot="${slot}-error"]`)?.textContent ?? '';

/** Until the condition holds, the page's changes flushed before each look. */
async function settle(until: () => boolean) {
	await vi.waitFor(
		() => {
			flushSync();
			if (!until()) throw new Error('not yet');
		},
		{ timeout: 20000, interval: 10 }
	);
}

describe('the sign-up form', () => {
	it('shows every wrong field at once and sends nothing', async () => {
		submit(
			{
				'first-name': '  ',
				'last-name': ' ',
				username: 'ab',
				email: 'max@example.c',
				password: 'abcdefgH!',
				'confirm-password': 'other'
			},
			false
		);
		expect(errorOf('first-name')).toBe('First name is required');
		expect(errorOf('last-name')).toBe('Last name is required');
		expect(errorOf('username')).toBe('Username must be between 3 and 20 characters');
		expect(errorOf('email')).toBe('Please enter a valid email address');
		expect(errorOf('password')).toBe('Password must contain: 1 number');
		expect(errorOf('confirm-password')).toBe('Passwords do not match');
		expect(errorOf('terms')).toBe('You must accept the Terms of Service and Privacy Policy to continue');
		expect(await backend.fake.requests(`${API_PATH}/register`)).toEqual([]);
	});

	it('says what is missing on an empty submit, and an error goes once its field is right', async () => {
		const empty = Object.fromEntries(Object.keys(GOOD).map((id) => [id, ''])) as Partial<typeof GOOD>;
		submit(empty, false);
		expect(document.querySelector('form')!.noValidate).toBe(true);
		expect(errorOf('first-name')).toBe('First name is required');
		expect(errorOf('last-name')).toBe('Last name is required');
		expect(errorOf('username')).toBe('Username is required');
		expect(errorOf('email')).toBe('Email is required');
		expect(errorOf('password')).toBe('Password is required');
		expect(errorOf('terms')).toBe('You must accept the Terms of Service and Privacy Policy to continue');
		expect(document.querySelector('#first-name')!.getAttribute('aria-invalid')).toBe('true');

		const type = (id: string, value: string) => {
			const input = document.querySelector<HTMLInputElement>(`#${id}`)!;
			input.value = value;
			input.dispatchEvent(new Event('input'));
			flushSync();
		};
		type('first-name', 'Max');
		expect(errorOf('first-name')).toBe('');
		expect(errorOf('last-name')).toBe('Last name is required');
		type('password', 'abc');
		expect(errorOf('password')).toBe('Password is required');
		type('password', 'Secret1!');
		expect(errorOf('password')).toBe('');
		document.querySelector<HTMLInputElement>('#terms')!.click();
		flushSync();
		expect(errorOf('terms')).toBe('');
		expect(await backend.fake.requests(`${API_PATH}/register`)).toEqual([]);
	});

	it('says a network failure as such', async () => {
		await backend.fake.script(`${API_PATH}/register`, { drop: true });
		submit({});
		await settle(() => toasts.length > 0);
		expect(toasts[0][1]).toBe('Failed to create account. Please try again.');
		expect((toasts[0][2] as { description?: string } | undefined)?.description).toBe(
			'Network error. Please check your connection.'
		);
	});

	it.each([
		[{ username: ' abc' }, 'username', 'Username cannot contain spaces'],
		[{ username: '   ' }, 'username', 'Username is required'],
		[
			{ password: 'abc', 'confirm-password': 'abc' },
			'password',
			'Password must contain: At least 8 characters, 1 uppercase letter, 1 number, 1 symbol (!@#$%^&*...)'
		],
		[
			{ password: 'Abcdefg1/', 'confirm-password': 'Abcdefg1/' },
			'password',
			'Password must contain: 1 symbol (!@#$%^&*...)'
		],
		[
			{ password: 'Abcdefg1~', 'confirm-password': 'Abcdefg1~' },
			'password',
			'Password must contain: 1 symbol (!@#$%^&*...)'
		],
		[{ email: 'max@example' }, 'email', 'Please enter a valid email address'],
		[{ email: 'max@example.de' }, 'email', '']
	])('%j gives the %s error %j', (values, field, text) => {
		submit(values);
		expect(errorOf(field)).toBe(text);
	});

	it.each([
		[
			{ status: 409, body: { code: 'USERNAME_ALREADY_EXISTS', message: 'taken' } },
			'username',
			'This username is already taken.',
			'This username is already taken.'
		],
		[
			{ status: 409, body: { code: 'EMAIL_ALREADY_EXISTS', message: 'taken' } },
			'email',
			'This email address is already registered.',
			'This email address is already registered.'
		],
		[
			{ status: 400, body: { validationErrors: { password: ['Too weak'], username: ['Bad name'] } } },
			'password',
			'Too weak',
			'Too weak'
		],
		[{ status: 503, body: { message: 'down' } }, 'username', '', undefined]
	])('a refusal %j marks %s and toasts its text', async (reply, field, fieldText, description) => {
		await backend.fake.script(`${API_PATH}/register`, reply);
		submit({});
		await settle(() => toasts.length > 0);
		expect(errorOf(field)).toBe(fieldText);
		expect(toasts[0][0]).toBe('error');
		expect(toasts[0][1]).toBe('Failed to create account. Please try again.');
		expect((toasts[0][2] as { description?: string } | undefined)?.description).toBe(description);
		expect(goto).not.toHaveBeenCalled();
		expect(document.querySelector<HTMLInputElement>('#username')!.value).toBe('maxr');
	});

	it('registers with the values as typed and goes to the check-your-inbox page', async () => {
		await backend.fake.script(`${API_PATH}/register`, { status: 200, body: { ok: true } });
		submit({ email: 'max+1@example.com' });
		await settle(() => goto.mock.calls.length > 0);
		expect(goto).toHaveBeenCalledWith('/signup/email?email=max%2B1%40example.com');
		const [sent] = await backend.fake.requests(`${API_PATH}/register`);
		expect(JSON.parse(sent.body)).toEqual({
			username: 'maxr',
			email: 'max+1@example.com',
			password: 'Secret1!',
			firstName: 'Max',
			lastName: 'Robinson'
		});
	});
});
