import { beforeEach, describe, expect, it, vi } from 'vitest';

const answers: Response[] = [];
vi.mock('$lib/host/http', () => ({ fetch: vi.fn(async () => answers.shift()) }));
vi.mock('$lib/cache/advanced-cache', () => ({
	advancedCache: { delete: vi.fn(async () => {}) },
	CacheKeys: { USER_PROFILE: 'user-profile' }
}));

import { advancedCache } from '$lib/cache/advanced-cache';
import { load } from './+page';

type Thrown = { status: number; body?: { message: string }; location?: string };
const run = (query: string) =>
	(load as unknown as (e: { url: URL }) => Promise<void>)({
		url: new URL(`app://localhost/confirm-email-change${query}`)
	}).then(
		() => null,
		(thrown: Thrown) => thrown
	);

describe('confirming an e-mail change', () => {
	beforeEach(() => {
		answers.length = 0;
		vi.mocked(advancedCache.delete).mockClear();
		vi.spyOn(console, 'error').mockImplementation(() => {});
	});

	it.each([
		['', null, 400, 'Token is required'],
		['?token=a', new Response('not json', { status: 400 }), 400, 'Invalid or expired token'],
		['?token=a', new Response('{}', { status: 400 }), 400, 'Email change confirmation failed'],
		['?token=a', new Response('{"message":""}', { status: 400 }), 400, 'Email change confirmation failed'],
		['?token=a', new Response('{"message":"Link expired"}', { status: 410 }), 400, 'Link expired'],
		['?token=a', new Response('not json', { status: 200 }), 500, 'Failed to confirm email change']
	])('%s answered %o fails with %i %s', async (query, answer, status, message) => {
		if (answer) answers.push(answer);
		expect(await run(query)).toMatchObject({ status, body: { message } });
		expect(advancedCache.delete).not.toHaveBeenCalled();
	});

	it('drops the cached profile, then goes to the profile page', async () => {
		answers.push(new Response('{}', { status: 200 }));
		expect(await run('?token=a')).toMatchObject({ status: 302, location: '/app/user?email_changed=true' });
		expect(advancedCache.delete).toHaveBeenCalledWith('user-profile');
	});
});
