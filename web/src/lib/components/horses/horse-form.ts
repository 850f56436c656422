// The horse editor's form as plain data: filled from a record, checked in a
// fixed order, and turned into the body the horses service sends.
import type { Horse } from '$lib/services/horses';
import { isValidMicrochip, isValidUeln } from './horse-vocab';

export type OwnerMode = 'self' | 'other';

export interface HorseForm {
	horseId: string;
	name: string;
	/** YYYY-MM-DD or empty. */
	dateOfBirth: string;
	ueln: string;
	microchip: string;
	ownerMode: OwnerMode;
	otherOwner: string;
	gender: string;
	color: string;
	breed: string;
	disease: string;
	description: string;
	horseOfTheWeek: 'yes' | 'no';
}

export const FORM_ERROR_FIELDS = [
	'image',
	'name',
	'ueln',
	'microchip',
	'dateOfBirth',
	'gender',
	'breed',
	'color',
	'owner',
	'disease',
	'description'
] as const;
export type FormErrorField = (typeof FORM_ERROR_FIELDS)[number];
export type FormErrors = Partial<Record<FormErrorField, string>>;

export interface OwnerProfile {
	fullname?: string | null;
	username?: string | null;
}

export function emptyHorseForm(): HorseForm {
	return {
		horseId: '',
		name: '',
		dateOfBirth: '',
		ueln: '',
		microchip: '',
		ownerMode: 'self',
		otherOwner: '',
		gender: '',
		color: '',
		breed: '',
		disease: '',
		description: '',
		horseOfTheWeek: 'yes'
	};
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The owner fields for a record's owner name, once the profile is known. */
export function ownerFieldsFor(
	ownerName: unknown,
	profile: OwnerProfile | null
): Pick<HorseForm, 'ownerMode' | 'otherOwner'> {
	const name = text(ownerName);
	if (!name || !profile) return { ownerMode: 'self', otherOwner: '' };
	if (name === profile.fullname || name === profile.username) return { ownerMode: 'self', otherOwner: '' };
	return { ownerMode: 'other', otherOwner: name };
}

export function formFromHorse(horse: Horse | null | undefined, profile: OwnerProfile | null): HorseForm {
	if (!horse) return emptyHorseForm();
	const h = horse as Horse & Record<string, unknown>;
	return {
		horseId: h.horseId ?? '',
		name: text(h.name),
		dateOfBirth: text(h.dateOfBirth).slice(0, 10),
		ueln: text(h.ueln),
		microchip: text(h.microchip),
		...ownerFieldsFor(h.ownerName, profile),
		gender: text(h.gender),
		color: text(h.color),
		breed: text(h.breed),
		disease: text(h.disease),
		description: text(h.description),
		horseOfTheWeek: h.horseOfTheWeekConsent === false ? 'no' : 'yes'
	};
}

/**
 * The form's errors as catalogue keys, in the order they are checked. The
 * lengths are limited by the inputs already; a longer value (pasted around the
 * limit, or filled from a record) is refused here too rather than cut silently.
 */
export function validateHorseForm(
	form: HorseForm,
	imageEditing: boolean,
	limits: { name: number; owner: number; disease: number; description: number }
): FormErrors {
	const errors: FormErrors = {};
	if (!form.name.trim()) errors.name = 'editHorseDialog.errors.nameRequired';
	else if (form.name.length > limits.name) errors.name = 'horses.form.nameTooLong';
	if (!form.gender) errors.gender = 'editHorseDialog.errors.genderRequired';
	if (form.ueln && !isValidUeln(form.ueln)) errors.ueln = 'editHorseDialog.errors.uelnInvalid';
	if (form.microchip && !isValidMicrochip(form.microchip)) errors.microchip = 'editHorseDialog.errors.microchipInvalid';
	if (imageEditing) errors.image = 'editHorseDialog.errors.imageEditing';
	if (form.ownerMode === 'other' && form.otherOwner.length > limits.owner) errors.owner = 'horses.form.tooLong';
	if (form.disease.length > limits.disease) errors.disease = 'horses.form.tooLong';
	if (form.description.length > limits.description) errors.description = 'horses.form.tooLong';
	return errors;
}

/** The first field with an error, in the order of the form. */
export function firstErrorField(errors: FormErrors): FormErrorField | null {
	return FORM_ERROR_FIELDS.find((f) => errors[f]) ?? null;
}

export function ownerNameOf(form: HorseForm, profile: OwnerProfile | null): string {
	if (form.ownerMode === 'other') return form.otherOwner;
	return profile?.fullname || profile?.username || '';
}

/** The body sent to the back end; empty members are left out. */
export function horseBody(form: HorseForm, ownerName: string, withConsent: boolean): Record<string, unknown> {
	const body: Record<string, unknown> = {};
	const put = (key: string, value: string) => {
		if (value) body[key] = value;
	};
	put('name', form.name.trim());
	put('ueln', form.ueln);
	put('microchip', form.microchip);
	put('dateOfBirth', form.dateOfBirth);
	put('gender', form.gender);
	put('breed', form.breed);
	put('color', form.color);
	put('disease', form.disease);
	put('description', form.description);
	put('ownerName', ownerName);
	if (withConsent) body.horseOfTheWeekConsent = form.horseOfTheWeek === 'yes';
	body.isActive = true;
	return body;
}
