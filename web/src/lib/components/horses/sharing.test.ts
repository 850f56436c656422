import { describe, expect, it } from 'vitest';
import en from '$lib/i18n/locales/en.json';
import { fillPlaceholders, lookupText } from '$lib/i18n/catalogue';
import { DEFAULT_SHARE_ACCESS, type HorseShare } from '$lib/services/horses';
import {
	acceptFailureText,
	shareAccessOf,
	shareAccessSummary,
	shareDisplayName,
	shareErrorKey,
	transferFailure,
	transferPageErrorText
} from './sharing';

const t = (key: string, params?: Record<string, string | number>) =>
	fillPlaceholders(lookupText(en, key) ?? key, params ?? {});
const failed = (status: number | undefined, body?: unknown, message = 'API error 500') =>
	Object.assign(new Error(message), { status, body });

describe('shares', () => {
	it.each([
		['the default access', DEFAULT_SHARE_ACCESS, 'Analyses · Diary'],
		['diary to edit', { ...DEFAULT_SHARE_ACCESS, diary: 'edit' }, 'Analyses · Diary (edit)'],
		[
			'everything but info off',
			{ info: 'edit', analyses: 'none', diary: 'none', finance: 'none', files: 'none' },
			'Horse info only'
		],
		[
			'all areas',
			{ info: 'view', analyses: 'edit', diary: 'view', finance: 'view', files: 'edit' },
			'Analyses (edit) · Diary · Expenses · Files (edit)'
		]
	] as const)('%s is summarised as %j', (_, access, summary) => {
		expect(shareAccessSummary({ ...access }, t)).toBe(summary);
	});

	it.each([
		[{ sharedWithFirstName: 'Ben', sharedWithLastName: 'Ek', sharedWithUsername: 'ben' }, 'Ben Ek'],
		[{ sharedWithFirstName: ' ', sharedWithUsername: 'ben' }, '@ben'],
		[{ sharedWithLastName: 'Ek' }, 'Ek']
	])('%j is listed as %j', (share, name) => {
		expect(shareDisplayName({ shareId: 's', ...share })).toBe(name);
	});

	it('a legacy share with only "analyze" edits analyses and views finance', () => {
		const access = shareAccessOf({ shareId: 's', permission: 'analyze' } as HorseShare);
		expect(access).toMatchObject({ analyses: 'edit', finance: 'view', files: 'none' });
	});
});

describe('failures as texts', () => {
	it.each([
		[404, 'User not found'],
		[400, 'Cannot share a horse with yourself'],
		[500, "Couldn't share the horse. Try again."],
		[undefined, "Couldn't share the horse. Try again."]
	])('a share refused with %s shows %j', (status, text) => {
		expect(t(shareErrorKey(failed(status)))).toBe(text);
	});

	it.each([
		[failed(404), { invite: true }],
		[failed(400, { error: 'You already own this horse' }), { invite: false, text: 'You already own this horse' }],
		[failed(400, {}), { invite: false, text: "Couldn't transfer the horse. Try again." }],
		[failed(502, { error: 'Bad gateway' }), { invite: false, text: "Couldn't transfer the horse. Try again." }]
	])('a failed transfer request %#', (error, shown) => {
		expect(transferFailure(error, t)).toEqual(shown);
	});

	it.each([
		[failed(400, undefined, 'Transfer expired'), 'Transfer expired'],
		[failed(400, undefined, 'API error 400'), 'An error occurred while processing the transfer.'],
		[failed(500, undefined, 'Server down'), 'An error occurred while processing the transfer.']
	])('accepting on the list %#', (error, text) => {
		expect(acceptFailureText(error, t)).toBe(text);
	});

	it.each([
		[failed(400, { error: 'Meant for another account' }), 'Meant for another account'],
		[failed(400, {}), 'An error occurred while processing the transfer.'],
		[failed(404), 'This transfer link is invalid or has expired.'],
		[new Error('offline'), 'An error occurred while processing the transfer.']
	])('accepting a link %#', (error, text) => {
		expect(transferPageErrorText(error, t)).toBe(text);
	});
});
