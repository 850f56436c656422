// The administration page: only for Admin and SuperAdmin, and its form's checks.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const profile = vi.hoisted(() => ({ get: vi.fn() }));
const api = vi.hoisted(() => ({ selectHorseOfTheWeek: vi.fn(), getCurrentHorseOfTheWeek: vi.fn() }));
vi.mock('$lib/services/users', () => ({ getCurrentUserProfile: profile.get }));
vi.mock('$lib/services/horse-of-the-week', () => ({ horseOfTheWeekApi: api }));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import AdminPage from './AdminPage.svelte';
import { isAdministrator, validateAdminForm } from './admin-form';

const GUID = '550e8400-e29b-41d4-a716-446655440000';
let instance: Record<string, unknown> | null = null;

async function settle(): Promise<void> {
	for (let i = 0; i < 10; i++) {
		await Promise.resolve();
		await tick();
	}
	flushSync();
}

async function render(roles: unknown[] | Error) {
	if (roles instanceof Error) profile.get.mockRejectedValue(roles);
	else profile.get.mockResolvedValue({ userId: 'u1', userRoles: roles });
	const leave = vi.fn();
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(AdminPage, { target, props: { leave } });
	await settle();
	return { target, leave };
}

function type(root: HTMLElement, selector: string, value: string): void {
	const input = root.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector)!;
	input.value = value;
	input.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}

function choose(select: HTMLSelectElement, value: number): void {
	select.value = String(value);
	select.dispatchEvent(new Event('change', { bubbles: true }));
	flushSync();
}

/** Picks an ISO day in the date field's calendar as a user would: year, month, then the day. */
async function pickDate(root: HTMLElement, iso: string, shown: string): Promise<void> {
	const [year, month] = iso.split('-').map(Number) as [number, number];
	root.querySelector<HTMLButtonElement>('#admin-week')!.click();
	await settle();
	choose(document.querySelector<HTMLSelectElement>('select[aria-label="Year"]')!, year);
	choose(document.querySelector<HTMLSelectElement>('select[aria-label="Month"]')!, month);
	await settle();
	document.querySelector<HTMLElement>(`[data-value="${iso}"] [data-bits-day]`)!.click();
	await settle();
	// The button names the day in the page language's long form.
	expect(root.querySelector('#admin-week')?.textContent?.trim()).toBe(shown);
}

async function submit(root: HTMLElement): Promise<void> {
	root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
	await settle();
}

afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.replaceChildren();
});

describe('who sees the administration page', () => {
	it.each<[string, unknown[] | Error, boolean]>([
		['an Admin', [{ roleName: 'User' }, { roleName: 'Admin' }], true],
		['a SuperAdmin', [{ roleName: 'SuperAdmin' }], true],
		['an ordinary user', [{ roleName: 'User' }], false],
		['a user without roles', [], false],
		['a role named in another case', [{ roleName: 'admin' }], false],
		['a failed profile read', new Error('offline'), false]
	])('%s', async (_name, roles, allowed) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const { target, leave } = await render(roles);
		expect(target.querySelector('form') !== null).toBe(allowed);
		expect(leave).toHaveBeenCalledTimes(allowed ? 0 : 1);
	});

	it('ignores role names that are not text', () => {
		expect(isAdministrator({ userRoles: ['Admin', { roleName: ['Admin'] }, null] })).toBe(false);
	});
});

describe('the selection form', () => {
	it.each([
		['an empty id', { horseId: '  ', weekStartDate: '2026-01-05' }, { horseId: 'admin.errors.horseIdRequired' }],
		[
			'a blank before the id',
			{ horseId: ` ${GUID}`, weekStartDate: '2026-01-05' },
			{ horseId: 'admin.errors.invalidGuid' }
		],
		['a short id', { horseId: GUID.slice(1), weekStartDate: '2026-01-05' }, { horseId: 'admin.errors.invalidGuid' }],
		['no date', { horseId: GUID.toUpperCase(), weekStartDate: '' }, { weekStartDate: 'admin.errors.weekDateRequired' }],
		['an upper-case id and a Wednesday', { horseId: GUID.toUpperCase(), weekStartDate: '2026-01-07' }, {}]
	])('checks %s', (_name, values, errors) => {
		expect(validateAdminForm(values)).toEqual(errors);
	});

	it('shows the field errors and the summary, and sends nothing', async () => {
		const { target } = await render([{ roleName: 'Admin' }]);
		type(target, '#admin-horse-id', 'not-a-guid');
		await submit(target);
		expect(target.querySelector('[role="alert"]')?.textContent).toContain('Please fix the form errors');
		expect(target.textContent).toContain('Invalid GUID format');
		expect(target.textContent).toContain('Week start date is required');
		expect(api.selectHorseOfTheWeek).not.toHaveBeenCalled();
	});

	it('sends the selection without empty notes, reports the week and clears the fields', async () => {
		api.selectHorseOfTheWeek.mockResolvedValue({ weekNumber: 2 });
		const { target } = await render([{ roleName: 'SuperAdmin' }]);
		type(target, '#admin-horse-id', GUID);
		await pickDate(target, '2026-01-07', 'January 7, 2026');
		await submit(target);
		expect(api.selectHorseOfTheWeek).toHaveBeenCalledWith(GUID, '2026-01-07', undefined);
		expect(target.querySelector('[role="alert"]')?.textContent).toContain('Horse selected for week 2');
		expect(target.querySelector<HTMLInputElement>('#admin-horse-id')!.value).toBe('');
		expect(target.querySelector<HTMLTextAreaElement>('#admin-notes')!.maxLength).toBe(500);
	});

	it.each([
		['the back end message', new Error('Horse has no profile image'), 'Horse has no profile image'],
		['the catalogue text without one', {}, 'Failed to select horse']
	])('shows %s on failure', async (_name, failure, text) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		api.selectHorseOfTheWeek.mockRejectedValue(failure);
		const { target } = await render([{ roleName: 'Admin' }]);
		type(target, '#admin-horse-id', GUID);
		await pickDate(target, '2026-01-05', 'January 5, 2026');
		type(target, '#admin-notes', 'Lovely');
		await submit(target);
		expect(api.selectHorseOfTheWeek).toHaveBeenLastCalledWith(GUID, '2026-01-05', 'Lovely');
		const alert = target.querySelector('[role="alert"]')!;
		expect(alert.getAttribute('data-kind')).toBe('error');
		expect(alert.textContent).toContain(text);
		expect(target.querySelector<HTMLInputElement>('#admin-horse-id')!.value).toBe(GUID);
	});
});
