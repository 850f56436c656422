import { describe, expect, it } from 'vitest';
import {
	basicInfoChanges,
	basicInfoFailure,
	checkBasicInfo,
	checkDeletion,
	checkNewEmail,
	checkPassword,
	confirmationMatches,
	deletionFailure,
	emailFailure,
	passwordFailure
} from './profile-checks';

const api = (status: number | undefined, message = '') => Object.assign(new Error(message), { status });

describe('basic information dialog', () => {
	const ok = { username: 'rider', firstName: 'Ada', lastName: 'Byron' };
	it.each([
		['empty username (blanks only)', { ...ok, username: '   ' }, 'username', 'errors.usernameRequired'],
		['username with a blank', { ...ok, username: 'a b' }, 'username', 'auth.usernameNoSpaces'],
		['blank wins over length', { ...ok, username: `${'x'.repeat(60)} y` }, 'username', 'auth.usernameNoSpaces'],
		[
			'username of 51',
			{ ...ok, username: 'x'.repeat(51), firstName: 'y'.repeat(101) },
			'username',
			'errors.usernameLength'
		],
		[
			'first name of 101',
			{ ...ok, firstName: 'y'.repeat(101), lastName: 'z'.repeat(101) },
			'firstName',
			'errors.firstNameLength'
		],
		['last name of 101', { ...ok, lastName: 'z'.repeat(101) }, 'lastName', 'errors.lastNameLength']
	])('first failing check: %s', (_name, input, field, key) => {
		expect(checkBasicInfo(input)).toEqual({ field, key });
	});

	it('accepts a username of 30 characters and sends trimmed names, leaving out empty ones', () => {
		expect(checkBasicInfo({ ...ok, username: 'u'.repeat(30) })).toBeNull();
		expect(basicInfoChanges({ username: ' Rider ', firstName: '   ', lastName: ' Byron ' })).toEqual({
			username: 'Rider',
			lastName: 'Byron'
		});
	});

	it.each([
		[api(400, 'The username is taken'), { field: 'username', key: 'errors.usernameTaken' }],
		[api(400, 'Username is taken'), { toast: true, key: 'errors.invalidRequest' }],
		[api(403), { toast: true, key: 'errors.unauthorized' }],
		[api(500), { toast: true, key: 'errors.updateFailed' }],
		[new Error('offline'), { toast: true, key: 'errors.updateFailed' }]
	])('refusal %# maps to %o', (error, expected) => {
		expect(basicInfoFailure(error)).toEqual(expected);
	});
});

describe('password dialog', () => {
	const good = 'Abcdef1!';
	it.each([
		[
			'current empty',
			{ currentPassword: '', newPassword: '', confirmPassword: '' },
			'currentPassword',
			'userProfile.changePassword.errors.currentRequired'
		],
		[
			'new empty',
			{ currentPassword: 'x', newPassword: '', confirmPassword: '' },
			'newPassword',
			'userProfile.changePassword.errors.newRequired'
		],
		[
			'confirmation empty',
			{ currentPassword: 'x', newPassword: 'weak', confirmPassword: '' },
			'confirmPassword',
			'userProfile.changePassword.errors.confirmRequired'
		],
		[
			'mismatch before rules',
			{ currentPassword: 'x', newPassword: 'weak', confirmPassword: 'other' },
			'confirmPassword',
			'userProfile.changePassword.errors.mismatch'
		]
	])('first failing check: %s', (_name, input, field, key) => {
		expect(checkPassword(input)).toMatchObject({ field, key });
	});

	it('lists the failed rules in checklist order', () => {
		const twelve = 'abcdefghijkl';
		expect(checkPassword({ currentPassword: 'x', newPassword: twelve, confirmPassword: twelve })?.rules).toEqual([
			'userProfile.changePassword.requirements.uppercase',
			'userProfile.changePassword.requirements.number',
			'userProfile.changePassword.requirements.symbol'
		]);
		expect(
			checkPassword({ currentPassword: 'x', newPassword: 'Ab1/~`xyz', confirmPassword: 'Ab1/~`xyz' })?.rules
		).toEqual(['userProfile.changePassword.requirements.symbol']);
		expect(checkPassword({ currentPassword: 'x', newPassword: good, confirmPassword: good })).toBeNull();
	});

	it.each([
		[
			api(400, 'Password incorrect; password too short'),
			{ field: 'currentPassword', key: 'userProfile.changePassword.errors.incorrect' }
		],
		[
			api(400, 'The current password does not match'),
			{ field: 'currentPassword', key: 'userProfile.changePassword.errors.incorrect' }
		],
		[
			api(400, 'The new password is too weak'),
			{ field: 'newPassword', key: 'userProfile.changePassword.errors.requirements' }
		],
		[api(400, 'Bad request'), { field: 'currentPassword', key: 'errors.invalidRequest' }],
		[api(403), { toast: true, key: 'auth.passwordChangePermissionDenied' }],
		[api(502), { toast: true, key: 'auth.passwordChangeFailed' }]
	])('refusal %# maps to %o', (error, expected) => {
		expect(passwordFailure(error)).toEqual(expected);
	});
});

describe('e-mail dialog', () => {
	it.each([
		['empty', '  ', 'userProfile.changeEmail.errors.required'],
		['no @', 'rider.example.com', 'userProfile.changeEmail.errors.invalid'],
		['no dot after @', 'rider@example', 'userProfile.changeEmail.errors.invalid'],
		['a blank inside', 'ri der@example.com', 'userProfile.changeEmail.errors.invalid'],
		['surrounding blanks (checked untrimmed)', ' rider@example.com', 'userProfile.changeEmail.errors.invalid'],
		['over 100', `${'r'.repeat(95)}@example.com`, 'userProfile.changeEmail.errors.length'],
		['same address in other case', 'Old@Example.com', 'userProfile.changeEmail.errors.same']
	])('first failing check: %s', (_name, value, key) => {
		expect(checkNewEmail(value, 'old@example.com')).toEqual({ field: 'newEmail', key });
	});

	it('accepts a new address with dots inside its parts', () => {
		expect(checkNewEmail('first.last@mail.example.co.uk', 'old@example.com')).toBeNull();
	});

	it.each([
		[api(400, 'Email already in use'), { field: 'newEmail', key: 'userProfile.changeEmail.errors.inUse' }],
		[api(400, 'Account exists'), { field: 'newEmail', key: 'userProfile.changeEmail.errors.inUse' }],
		[api(400, 'Malformed'), { field: 'newEmail', key: 'userProfile.changeEmail.errors.invalid' }],
		[api(403), { toast: true, key: 'auth.emailChangePermissionDenied' }],
		[api(404), { toast: true, key: 'auth.emailChangeFailed' }]
	])('refusal %# maps to %o', (error, expected) => {
		expect(emailFailure(error)).toEqual(expected);
	});
});

describe('deletion dialog', () => {
	it.each([
		['', 'userProfile.deleteAccount.errors.match'],
		['  ', 'userProfile.deleteAccount.errors.match'],
		['DELET', 'userProfile.deleteAccount.errors.exactMatch']
	])('%j is refused with %s', (typed, key) => {
		expect(checkDeletion(typed, 'DELETE')).toEqual({ field: 'confirmation', key, params: { text: 'DELETE' } });
	});

	it('accepts the word in any case with blanks around it, also with umlauts', () => {
		expect(checkDeletion(' delete ', 'DELETE')).toBeNull();
		expect(confirmationMatches('löschen', 'LÖSCHEN')).toBe(true);
	});

	it.each([
		[403, 'settings.deleteAccountPermissionDenied'],
		[404, 'settings.accountNotFound'],
		[500, 'settings.deleteAccountFailed']
	])('status %s maps to %s', (status, key) => {
		expect(deletionFailure(api(status))).toEqual({ toast: true, key });
	});
});
