import { beforeEach, describe, expect, it, vi } from 'vitest';

const openUrl = vi.hoisted(() => vi.fn());
const toast = vi.hoisted(() => ({ error: vi.fn() }));
vi.mock('$lib/host/opener', () => ({ openUrl }));
vi.mock('svelte-sonner', () => ({ toast }));

import { openLink, openWebsite, websiteUrl } from './website';

beforeEach(() => {
	openUrl.mockReset();
	toast.error.mockReset();
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('opening a link in the system browser', () => {
	it.each([
		['"Contact us" (a website page)', () => openWebsite('/contact-us'), websiteUrl('/contact-us')],
		['"Help" (the questions page)', () => openWebsite('/faqs'), websiteUrl('/faqs')],
		['any other address', () => openLink('https://example.org/terms'), 'https://example.org/terms']
	])('%s that no browser takes says so, with the address', async (_name, open, url) => {
		openUrl.mockRejectedValue(new Error('No application is registered for this link'));
		await expect(open()).resolves.toBeUndefined();
		expect(openUrl).toHaveBeenCalledWith(url);
		expect(toast.error).toHaveBeenCalledWith('The link could not be opened. Open this address in your browser:', {
			description: url
		});
	});

	it('says nothing when the browser took it', async () => {
		openUrl.mockResolvedValue(undefined);
		await openWebsite('/contact-us');
		expect(toast.error).not.toHaveBeenCalled();
	});
});
