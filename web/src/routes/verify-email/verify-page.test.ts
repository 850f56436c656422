import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { API_BASE } from '$lib/config';
import { useFakeBackend } from '../../../tests/fake-backend';

const state = vi.hoisted(() => ({ page: { url: new URL('app://localhost/verify-email?token=t') } }));
vi.mock('$app/state', () => state);
vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

import VerifyPage from './+page.svelte';

const backend = useFakeBackend();
const API_PATH = new URL(API_BASE).pathname;
let component: Record<string, unknown> | null = null;

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	vi.restoreAllMocks();
});

const card = () => document.querySelector<HTMLElement>('[data-slot="verify-email"]')!;

async function open(query: string): Promise<void> {
	state.page.url = new URL(`app://localhost/verify-email${query}`);
	component = mount(VerifyPage, { target: document.body });
	flushSync();
	await vi.waitFor(
		() => {
			flushSync();
			expect(card().dataset.status).not.toBe('loading');
		},
		{ timeout: 20000, interval: 10 }
	);
}

describe('the verify page', () => {
	it.each([
		['', null, 'Token is required'],
		['?token=t', { status: 400, body: 'not json' }, 'Invalid or expired token'],
		['?token=t', { status: 400, body: {} }, 'Email verification failed'],
		['?token=t', { status: 400, body: { message: '' } }, 'Email verification failed'],
		['?token=t', { status: 410, body: { message: 'Link expired' } }, 'Link expired']
	])('%s answered %j shows %j', async (query, reply, message) => {
		if (reply) await backend.fake.script(`${API_PATH}/users/verify-email`, reply);
		await open(query);
		expect(card().dataset.status).toBe('error');
		expect(document.querySelector('[data-slot="verify-message"]')!.textContent).toBe(message);
	});
});
