import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const state = vi.hoisted(() => ({
	page: { status: 404, error: { message: 'Not Found' } as { message: string } | null }
}));
vi.mock('$app/state', () => state);
const goto = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$app/navigation', () => ({ goto }));
const splash = vi.hoisted(() => ({ dismissAppSplash: vi.fn() }));
vi.mock('$lib/utils/app-splash', () => splash);

import ErrorPage from './+error.svelte';

let component: Record<string, unknown> | null = null;
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
});

describe('the error page', () => {
	it.each([
		[404, 'Not Found', 'Not Found'],
		[500, 'Internal Error', 'Internal Error'],
		[503, '', '503']
	])('status %d shows %j', (status, message, shown) => {
		state.page.status = status;
		state.page.error = { message };
		component = mount(ErrorPage, { target: document.body });
		flushSync();
		expect(document.querySelector('h1')!.textContent).toBe('Error');
		expect(document.querySelector('[data-slot="error-message"]')!.textContent).toBe(shown);
		expect(splash.dismissAppSplash).toHaveBeenCalled();
		document.querySelector('button')!.click();
		expect(goto).toHaveBeenLastCalledWith('/app/horses');
	});
});
