import { describe, expect, it } from 'vitest';
import { FIELD_LIMITS } from '$lib/config/field-limits';
import type { Horse } from '$lib/services/horses';
import {
	emptyHorseForm,
	firstErrorField,
	formFromHorse,
	horseBody,
	ownerNameOf,
	validateHorseForm,
	type HorseForm
} from './horse-form';

const LIMITS = {
	name: FIELD_LIMITS.horseName,
	owner: FIELD_LIMITS.horseOwnerName,
	disease: FIELD_LIMITS.horseDisease,
	description: FIELD_LIMITS.horseDescription
};
const form = (changes: Partial<HorseForm>): HorseForm => ({
	...emptyHorseForm(),
	name: 'Nova',
	gender: 'mare',
	...changes
});
const profile = { fullname: 'Anna Lind', username: 'anna' };

describe('validateHorseForm', () => {
	it.each([
		['a complete form', {}, false, []],
		['no name and no gender', { name: '', gender: '' }, false, ['name', 'gender']],
		['no gender', { gender: '' }, false, ['gender']],
		['a UELN of letters only', { ueln: 'ABCDEFGHIJKLMNO' }, false, ['ueln']],
		['a microchip of 14 digits', { microchip: '12345678901234' }, false, ['microchip']],
		['a microchip of 16 digits', { microchip: '1234567890123456' }, false, ['microchip']],
		['a photo still being cropped', {}, true, ['image']],
		['a name past its limit', { name: 'x'.repeat(61) }, false, ['name']],
		['a description past its limit', { description: 'x'.repeat(2001) }, false, ['description']]
	])('%s', (_, changes, editing, fields) => {
		expect(Object.keys(validateHorseForm(form(changes), editing, LIMITS)).sort()).toEqual([...fields].sort());
	});

	it('names each error with its text and finds the first one in the order of the form', () => {
		const errors = validateHorseForm(form({ name: '', gender: '', ueln: 'X', microchip: '1' }), true, LIMITS);
		expect(errors).toEqual({
			name: 'editHorseDialog.errors.nameRequired',
			gender: 'editHorseDialog.errors.genderRequired',
			ueln: 'editHorseDialog.errors.uelnInvalid',
			microchip: 'editHorseDialog.errors.microchipInvalid',
			image: 'editHorseDialog.errors.imageEditing'
		});
		expect(firstErrorField(errors)).toBe('image');
		expect(firstErrorField({ gender: 'x', ueln: 'y' })).toBe('ueln');
		expect(firstErrorField({})).toBeNull();
	});
});

describe('filling and sending the form', () => {
	const stored = {
		horseId: 'h1',
		name: 'Nova',
		dateOfBirth: '2019-04-02T00:00:00',
		gender: 'mare',
		horseOfTheWeekConsent: false
	} as Horse;

	it.each([
		[undefined, 'self', ''],
		['anna', 'self', ''],
		['Anna Lind', 'self', ''],
		['Carl Berg', 'other', 'Carl Berg']
	])('owner %j opens in mode %s', (ownerName, mode, other) => {
		const filled = formFromHorse({ ...stored, ownerName } as Horse, profile);
		expect([filled.ownerMode, filled.otherOwner]).toEqual([mode, other]);
	});

	it('reads the date by its first ten characters and the consent only when refused', () => {
		const filled = formFromHorse(stored, profile);
		expect(filled.dateOfBirth).toBe('2019-04-02');
		expect(filled.horseOfTheWeek).toBe('no');
		expect(formFromHorse({ horseId: 'h2' }, profile).horseOfTheWeek).toBe('yes');
	});

	it('sends only filled members, the owner name of the mode, and the consent when asked', () => {
		const filled = form({ breed: 'arabian', dateOfBirth: '2019-04-02' });
		expect(horseBody(filled, ownerNameOf(filled, profile), true)).toEqual({
			name: 'Nova',
			gender: 'mare',
			breed: 'arabian',
			dateOfBirth: '2019-04-02',
			ownerName: 'Anna Lind',
			horseOfTheWeekConsent: true,
			isActive: true
		});
		const other = form({ ownerMode: 'other', otherOwner: 'Carl Berg' });
		expect(horseBody(other, ownerNameOf(other, profile), false)).toEqual({
			name: 'Nova',
			gender: 'mare',
			ownerName: 'Carl Berg',
			isActive: true
		});
	});
});
