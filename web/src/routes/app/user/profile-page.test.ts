// The profile page with its services replaced: the e-mail-changed completion,
// the picture chosen and discarded or refused, and the dialogs' wiring.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const nav = vi.hoisted(() => ({ goto: vi.fn(async (..._args: unknown[]) => {}) }));
vi.mock('$app/navigation', () => nav);
const state = vi.hoisted(() => ({ page: { url: new URL('app://localhost/app/user') } }));
vi.mock('$app/state', () => state);
const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('svelte-sonner', () => ({ toast }));

const users = vi.hoisted(() => ({
	USER_PROFILE_CACHE_KEY: 'user-profile',
	getCurrentUserProfile: vi.fn(),
	getEmailChangeStatus: vi.fn(),
	updateUser: vi.fn(),
	changePassword: vi.fn(),
	requestEmailChange: vi.fn(),
	deleteUser: vi.fn()
}));
vi.mock('$lib/services/users', () => users);

const images = vi.hoisted(() => ({
	uploadUserProfileImage: vi.fn(),
	deleteUserProfileImage: vi.fn(),
	downloadUserProfileImage: vi.fn(),
	userImageStore: null as unknown
}));
vi.mock('$lib/services/image-store', async () => {
	const { UserImageStore } = await import('$lib/services/user-image-store.svelte');
	const store = new UserImageStore();
	images.userImageStore = store;
	return images;
});
const cache = vi.hoisted(() => ({ advancedCache: { delete: vi.fn(async () => {}) } }));
vi.mock('$lib/cache/advanced-cache', () => cache);
const dialog = vi.hoisted(() => ({ open: vi.fn() }));
vi.mock('$lib/host/dialog', () => dialog);
const fs = vi.hoisted(() => ({ stat: vi.fn(), readFile: vi.fn() }));
vi.mock('$lib/host/fs', () => fs);
// The top bar belongs to the signed-in layout, which this suite does not mount.
vi.mock('$lib/components/layout', () => ({ AppTopbar: () => {} }));
vi.mock('$lib/services/session', () => ({ logout: vi.fn(), currentUser: { current: null } }));

import ProfilePage from './+page.svelte';
import { LOCALE_TAGS } from '$lib/i18n';

const profile = {
	userId: 'u-1',
	username: 'rider',
	firstName: 'Ada',
	lastName: '',
	email: 'ada@example.com',
	isEmailVerified: true,
	isActive: true,
	createdAt: '2024-03-05'
};

function pngHeader(width: number, height: number): Uint8Array {
	const bytes = new Uint8Array(64);
	bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
	new DataView(bytes.buffer).setUint32(16, width);
	new DataView(bytes.buffer).setUint32(20, height);
	return bytes;
}

const settle = async () => {
	for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
	flushSync();
};
const control = () => document.querySelector('[data-user-image]')!;
const button = (action: string) => control().querySelector<HTMLButtonElement>(`[data-action="${action}"]`);

let component: Record<string, unknown> | null = null;
const createUrl = vi.fn(() => 'blob:chosen');
const revokeUrl = vi.fn();

beforeEach(() => {
	vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: createUrl, revokeObjectURL: revokeUrl }));
	users.getCurrentUserProfile.mockResolvedValue({ ...profile });
	users.getEmailChangeStatus.mockResolvedValue({ hasPendingChange: false });
	images.downloadUserProfileImage.mockResolvedValue('asset://localhost/user-u-1.jpg');
});

afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
	state.page.url = new URL('app://localhost/app/user');
	(images.userImageStore as { reset: () => void }).reset();
	vi.clearAllMocks();
});

async function open(): Promise<void> {
	component = mount(ProfilePage, { target: document.body });
	await settle();
}

describe('the profile page', () => {
	it('shows the profile in its cards with the date rule and "Not set" for an empty name', async () => {
		await open();
		const basic = document.querySelector('[data-card="basic"]')!.textContent!;
		expect(basic).toContain('rider');
		expect(basic).toContain('Not set');
		const overview = document.querySelector('[data-card="overview"]')!.textContent!;
		expect(overview).toContain(new Date('2024-03-05T00:00:00Z').toLocaleDateString(LOCALE_TAGS.en));
		expect(overview).not.toContain('Last Login');
		expect(document.querySelector('[data-card="email"]')!.textContent).toContain('Verified');
	});

	it('keeps every Edit button disabled when the profile cannot be read', async () => {
		users.getCurrentUserProfile.mockRejectedValue(new Error('offline'));
		await open();
		const edits = [...document.querySelectorAll<HTMLButtonElement>('[data-edit]')];
		expect(edits).toHaveLength(3);
		expect(edits.every((b) => b.disabled)).toBe(true);
		expect(document.querySelector('[data-card="email"]')!.textContent).toContain('Loading user information...');
	});

	it('completes a confirmed e-mail change once, bypassing the cache, and strips the query', async () => {
		state.page.url = new URL('app://localhost/app/user?email_changed=true');
		let uncachedReads = 0;
		users.getCurrentUserProfile.mockImplementation(async (useCache = true) => {
			if (useCache) return { ...profile };
			uncachedReads += 1;
			if (uncachedReads === 1) throw new Error('busy');
			return { ...profile, email: 'new@example.com' };
		});
		await open();
		expect(toast.success).toHaveBeenCalledTimes(1);
		expect(toast.success).toHaveBeenCalledWith(
			'Email address changed successfully! You can now log in with your new email.'
		);
		expect(nav.goto).toHaveBeenCalledWith('/app/user', expect.objectContaining({ replaceState: true }));
		expect(cache.advancedCache.delete).toHaveBeenCalledWith('user-profile');
		const uncached = () => users.getCurrentUserProfile.mock.calls.filter((call) => call[0] === false);
		await vi.waitFor(() => expect(uncached()).toHaveLength(2), { timeout: 3000 });
		await vi.waitFor(() =>
			expect(document.querySelector('[data-card="overview"]')!.textContent).toContain('new@example.com')
		);
	});

	it('does nothing special without the query', async () => {
		await open();
		expect(toast.success).not.toHaveBeenCalled();
		expect(nav.goto).not.toHaveBeenCalled();
		expect(users.getCurrentUserProfile.mock.calls.filter((call) => call[0] === false)).toEqual([]);
	});

	it('brings the previous picture back when a chosen one is discarded, without any request', async () => {
		await open();
		expect(control().querySelector('img')!.getAttribute('src')).toBe('asset://localhost/user-u-1.jpg');
		dialog.open.mockResolvedValue('/home/ada/pony.png');
		fs.stat.mockResolvedValue({ size: 64 });
		fs.readFile.mockResolvedValue(pngHeader(1200, 800));
		button('choose')!.click();
		await settle();
		expect(dialog.open).toHaveBeenCalledWith(
			expect.objectContaining({ filters: [{ name: 'Image', extensions: ['png', 'jpeg', 'jpg'] }], multiple: false })
		);
		expect(control().querySelector('.cropper-frame img')!.getAttribute('src')).toBe('blob:chosen');
		expect(button('save')).not.toBeNull();
		expect(button('choose')).toBeNull();
		const requests = users.getCurrentUserProfile.mock.calls.length;
		button('discard')!.click();
		await settle();
		expect(control().querySelector('img')!.getAttribute('src')).toBe('asset://localhost/user-u-1.jpg');
		expect(revokeUrl).toHaveBeenCalledWith('blob:chosen');
		expect(images.uploadUserProfileImage).not.toHaveBeenCalled();
		expect(images.deleteUserProfileImage).not.toHaveBeenCalled();
		expect(users.getCurrentUserProfile.mock.calls.length).toBe(requests);
	});

	it.each([
		['over 20 MB (never read)', 21 * 1024 * 1024, pngHeader(100, 100), false],
		['declaring 12,000 px', 64, pngHeader(12000, 100), true],
		['not a picture', 64, new TextEncoder().encode('plain text, not an image'), true]
	])('refuses a picture %s with the upload error text', async (_name, size, bytes, read) => {
		await open();
		dialog.open.mockResolvedValue('/home/ada/huge.png');
		fs.stat.mockResolvedValue({ size });
		fs.readFile.mockResolvedValue(bytes);
		button('choose')!.click();
		await settle();
		expect(fs.readFile).toHaveBeenCalledTimes(read ? 1 : 0);
		expect(createUrl).not.toHaveBeenCalled();
		// With a way on: the toast's button opens the file dialog again.
		expect(toast.error).toHaveBeenCalledWith(
			'Could not load the selected image. Please choose a PNG or JPEG file under 20 MB.',
			{
				action: expect.objectContaining({ label: 'Choose another file' })
			}
		);
		expect(control().querySelector('img')!.getAttribute('src')).toBe('asset://localhost/user-u-1.jpg');
	});

	it('gives way to the generic icon when the web view cannot show the picture, and shows the next one', async () => {
		await open();
		control().querySelector('img')!.dispatchEvent(new Event('error'));
		await settle();
		expect(control().querySelector('img')).toBeNull();
		expect(control().querySelector('[data-user-icon]')).not.toBeNull();
		images.downloadUserProfileImage.mockResolvedValue('asset://localhost/user-u-1.jpg?v=2');
		(images.userImageStore as { triggerRefresh: () => void }).triggerRefresh();
		await settle();
		expect(control().querySelector('img')!.getAttribute('src')).toBe('asset://localhost/user-u-1.jpg?v=2');
	});

	it('shows the generic icon and no remove button for a user without a picture', async () => {
		images.downloadUserProfileImage.mockRejectedValue(new Error('Profile image not found (404)'));
		await open();
		expect(control().querySelector('[data-user-icon]')).not.toBeNull();
		expect(button('remove')).toBeNull();
		expect(button('choose')).not.toBeNull();
	});
});

describe('the profile dialogs on the page', () => {
	const openDialog = async (edit: string) => {
		await open();
		document.querySelector<HTMLButtonElement>(`[data-edit="${edit}"]`)!.click();
		await settle();
		return document.querySelector('[role="dialog"]')!;
	};
	const submit = async (dialogEl: Element) => {
		dialogEl.querySelector<HTMLButtonElement>('button[type="submit"]')!.click();
		await settle();
	};
	const type = (id: string, value: string) => {
		const input = document.getElementById(id) as HTMLInputElement;
		input.value = value;
		input.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
	};

	it('saves basic information, leaving out a cleared first name, and redraws the page', async () => {
		users.updateUser.mockResolvedValue({ username: 'ada', firstName: undefined });
		const dialogEl = await openDialog('basic');
		type('username', 'ada');
		type('firstName', '');
		await submit(dialogEl);
		expect(users.updateUser).toHaveBeenCalledWith('u-1', { username: 'ada' });
		expect(toast.success).toHaveBeenCalledWith('Profile updated successfully');
		expect(document.querySelector('[data-card="basic"]')!.textContent).toContain('ada');
	});

	it('shows a username refusal under the field and keeps the dialog open', async () => {
		users.updateUser.mockRejectedValue(Object.assign(new Error('username exists'), { status: 400 }));
		const dialogEl = await openDialog('basic');
		await submit(dialogEl);
		expect(dialogEl.querySelector('[data-error="username"]')!.textContent).toBe('Username is already taken or invalid');
		expect(document.querySelector('[role="dialog"]')).not.toBeNull();
	});

	it('joins the failed password rules under the new password', async () => {
		const dialogEl = await openDialog('password');
		type('currentPassword', 'Old-pass1');
		type('newPassword', 'abcdefghijkl');
		type('confirmPassword', 'abcdefghijkl');
		expect((document.getElementById('newPassword') as HTMLInputElement).maxLength).toBe(20);
		await submit(dialogEl);
		expect(dialogEl.querySelector('[data-error="newPassword"]')!.textContent).toBe(
			'1 uppercase letter, 1 number, 1 symbol (!@#$%^&*...)'
		);
		expect(users.changePassword).not.toHaveBeenCalled();
	});

	it('shows a pending e-mail change without the send button', async () => {
		users.getEmailChangeStatus.mockResolvedValue({
			hasPendingChange: true,
			currentEmail: 'ada@example.com',
			newEmail: 'new@example.com',
			expiresAt: '2030-01-02T10:00:00Z'
		});
		const dialogEl = await openDialog('email');
		await settle();
		expect(dialogEl.querySelector('[data-pending]')!.textContent).toContain(
			'You have a pending email change from ada@example.com to new@example.com.'
		);
		expect(dialogEl.querySelector('button[type="submit"]')).toBeNull();
	});

	it('starts an e-mail change: trimmed address, cache entry dropped, address marked unverified', async () => {
		users.requestEmailChange.mockResolvedValue({});
		const dialogEl = await openDialog('email');
		await settle();
		type('newEmail', 'new@example.com');
		await submit(dialogEl);
		expect(users.requestEmailChange).toHaveBeenCalledWith('u-1', 'new@example.com');
		expect(cache.advancedCache.delete).toHaveBeenCalledWith('user-profile');
		expect(toast.success).toHaveBeenCalledWith(expect.stringContaining('Email change initiated'));
		await settle();
		expect(document.querySelector('[data-card="email"]')!.textContent).toContain('Unverified');
	});

	it('enables account deletion only for the confirmation word', async () => {
		await open();
		document.querySelector<HTMLButtonElement>('[data-account-table="full"] button')!.click();
		await settle();
		const dialogEl = document.querySelector('[role="dialog"]')!;
		const remove = dialogEl.querySelector<HTMLButtonElement>('button[type="submit"]')!;
		expect(remove.disabled).toBe(true);
		type('confirmation', ' delete ');
		expect(remove.disabled).toBe(false);
	});
});
