// The diary's eleven categories. Every entry has the same ten text slots
// (field1..field10); this table says, per category, what each slot means, how
// it is entered and shown, and which slots carry a price and its dates. Also
// the birthday rule the calendar and the horse page share.
import { writtenDay } from '$lib/utils/locale-format';

export type DiarySlot =
	'field1' | 'field2' | 'field3' | 'field4' | 'field5' | 'field6' | 'field7' | 'field8' | 'field9' | 'field10';
export const DIARY_SLOTS: readonly DiarySlot[] = Object.freeze(
	Array.from({ length: 10 }, (_, i) => `field${i + 1}` as DiarySlot)
);

export type DiaryFieldType = 'date' | 'daterange' | 'text' | 'textarea' | 'number' | 'select' | 'multiselect';

export interface DiaryOption {
	value: string;
	/** A catalogue key; with `plain`, the text itself (shown untranslated). */
	label: string;
	plain?: boolean;
}

export interface DiaryField {
	key: DiarySlot;
	label: string;
	type: DiaryFieldType;
	required: boolean;
	placeholder?: string;
	options?: DiaryOption[];
	/** For a date, "none" means "starts empty" even when the tab has a date to offer. */
	defaultValue?: string | number;
	emptyLabel?: string;
}

export interface DiaryCost {
	field: DiarySlot;
	dateField?: DiarySlot;
	nextField?: DiarySlot;
	monthly?: boolean;
	endField?: DiarySlot;
}

export interface DiaryCategory {
	title: string;
	fields: DiaryField[];
	displayFields: DiarySlot[];
	cost?: DiaryCost;
}

export const DIARY_CATEGORY_ORDER = [
	'veterinary',
	'vaccinations',
	'drugs',
	'feed',
	'supplements',
	'shoeing',
	'osteopath',
	'dentist',
	'coggins',
	'vermifugo',
	'boarding'
] as const;
export type DiaryCategoryKey = (typeof DIARY_CATEGORY_ORDER)[number];

export function isDiaryCategory(value: unknown): value is DiaryCategoryKey {
	return typeof value === 'string' && (DIARY_CATEGORY_ORDER as readonly string[]).includes(value);
}

const P = (name: string) => `diary.placeholders.${name}`;
const PRICE = 'diary.categories.osteopath.fields.price';
const NOTES = P('additionalNotes');

function options(values: string[], prefix = 'diary.options.'): DiaryOption[] {
	return values.map((value) => ({ value, label: prefix + value }));
}

const UNITS = options(['g', 'mg', 'ml', 'l', 'oz', 'tbsp', 'tsp', 'scoop', 'sachet', 'other']);
const FREQUENCIES: DiaryOption[] = [
	['twice daily', 'twice_daily'],
	['once daily', 'once_daily'],
	['weekly', 'weekly'],
	['monthly', 'monthly'],
	['as needed', 'as_needed']
].map(([value, name]) => ({ value: value!, label: `diary.options.${name}` }));
const FEED_TIMES: DiaryOption[] = [
	...['1', '2', '3', '4'].map((n) => ({
		value: n,
		label: `${n} ${n === '1' ? 'time' : 'times'} per day`,
		plain: true
	})),
	{ value: 'always available', label: 'diary.options.always_available' }
];

type FieldOptions = Omit<DiaryField, 'key' | 'type' | 'required' | 'label'> & { required?: boolean };

function field(key: DiarySlot, label: string, type: DiaryFieldType, options: FieldOptions = {}): DiaryField {
	return { key, label, type, ...options, required: options.required ?? false };
}

const slots = (...numbers: number[]): DiarySlot[] => numbers.map((n) => `field${n}` as DiarySlot);

/** Dosage amount and unit: a number starting at 0 and a unit starting at grams. */
function dosage(amount: DiarySlot, unit: DiarySlot, prefix: string): DiaryField[] {
	return [
		field(amount, `${prefix}.dosageAmount`, 'number', { defaultValue: 0 }),
		field(unit, `${prefix}.dosageUnit`, 'select', { options: UNITS, defaultValue: 'g' })
	];
}

const V = 'diary.categories.vaccinations.fields';
const O = 'diary.categories.osteopath.fields';
const DR = 'diary.categories.drugs.fields';
const FE = 'diary.categories.feed.fields';
const SU = 'diary.categories.supplements.fields';
const SH = 'diary.categories.shoeing.fields';
const DE = 'diary.categories.dentist.fields';
const CO = 'diary.categories.coggins.fields';
const VE = 'diary.categories.vermifugo.fields';
const BO = 'diary.categories.boarding';

export const DIARY_CATEGORIES: Readonly<Record<DiaryCategoryKey, DiaryCategory>> = Object.freeze({
	veterinary: {
		title: 'diary.categories.veterinary.title',
		fields: [
			field('field1', `${O}.date`, 'date', { required: true }),
			field('field2', `${V}.veterinarian`, 'text', { placeholder: P('veterinarianName') }),
			field('field3', `${O}.reason`, 'text', { placeholder: P('reasonForVisit') }),
			field('field4', `${O}.treatment`, 'textarea', { placeholder: P('treatmentPerformed') }),
			field('field7', PRICE, 'number', { placeholder: P('priceCurrency') }),
			field('field5', `${O}.nextAppointment`, 'date'),
			field('field6', `${O}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 7, 5, 6),
		cost: { field: 'field7', dateField: 'field1', nextField: 'field5' }
	},
	vaccinations: {
		title: 'diary.categories.vaccinations.title',
		fields: [
			field('field1', `${V}.vaccinationType`, 'select', {
				required: true,
				options: options(['influenza', 'tetanus', 'ehv', 'rabies', 'wee', 'eee', 'west_nile', 'other'])
			}),
			field('field2', `${V}.administrationDate`, 'date', { required: true }),
			field('field3', `${V}.renewalDate`, 'date'),
			field('field4', `${V}.veterinarian`, 'text', { placeholder: P('veterinarianName') }),
			field('field6', PRICE, 'number', { placeholder: P('priceCurrency') }),
			field('field5', `${V}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 6, 5),
		cost: { field: 'field6', dateField: 'field2', nextField: 'field3' }
	},
	drugs: {
		title: 'diary.categories.drugs.title',
		fields: [
			field('field1', `${DR}.drugName`, 'text', { required: true, placeholder: P('enterDrugName') }),
			field('field2', `${DR}.treatmentPeriod`, 'daterange', { required: true }),
			...dosage('field3', 'field4', DR),
			field('field5', `${DR}.frequency`, 'select', { options: FREQUENCIES }),
			field('field6', `${DR}.administrationMethod`, 'select', {
				options: options(['oral', 'injection', 'topical', 'inhalation', 'rectal', 'other'])
			}),
			field('field7', `${DR}.reason`, 'text', { placeholder: P('reasonForTreatment') }),
			field('field8', `${DR}.veterinarian`, 'text', { placeholder: P('prescribingVeterinarian') }),
			field('field10', PRICE, 'number', { placeholder: P('priceCurrency') }),
			field('field9', `${DR}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6, 7, 8, 10, 9),
		cost: { field: 'field10', dateField: 'field2' }
	},
	feed: {
		title: 'diary.categories.feed.title',
		fields: [
			field('field1', `${FE}.feedType`, 'select', {
				required: true,
				options: options([
					'pellets',
					'grain',
					'bran',
					'sweet_feed',
					'complete_feed',
					'senior_feed',
					'performance_feed',
					'other'
				])
			}),
			...dosage('field2', 'field3', FE),
			field('field4', `${FE}.frequency`, 'select', { options: FEED_TIMES, defaultValue: '2' }),
			field('field5', `${FE}.brandSupplier`, 'text', { placeholder: P('feedBrandSupplier') }),
			field('field7', `${BO}.fields.monthlyCost`, 'number', { placeholder: P('priceCurrency') }),
			field('field6', `${FE}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 7, 6),
		cost: { field: 'field7', monthly: true }
	},
	supplements: {
		title: 'diary.categories.supplements.title',
		fields: [
			field('field1', `${SU}.supplementName`, 'text', { required: true, placeholder: P('enterSupplementName') }),
			field('field2', `${SU}.treatmentPeriod`, 'daterange', { required: true }),
			...dosage('field3', 'field4', SU),
			field('field5', `${SU}.frequency`, 'select', { options: FREQUENCIES }),
			field('field6', `${SU}.purpose`, 'text', { placeholder: P('purposeOfSupplementation') }),
			field('field8', PRICE, 'number', { placeholder: P('priceCurrency') }),
			field('field7', `${SU}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6, 8, 7),
		cost: { field: 'field8', dateField: 'field2' }
	},
	shoeing: {
		title: 'diary.categories.shoeing.title',
		fields: [
			field('field1', `${SH}.shoeingType`, 'select', {
				required: true,
				options: options(['normal', 'orthopedic', 'therapeutic', 'trimming']),
				defaultValue: 'normal'
			}),
			field('field2', `${SH}.date`, 'date', { required: true }),
			field('field3', `${SH}.nextShoeDate`, 'date', { placeholder: P('nextShoeDate') }),
			field('field4', `${SH}.farrier`, 'text', { placeholder: P('farrierName') }),
			field('field5', `${SH}.price`, 'number', { placeholder: P('priceCurrency') }),
			field('field6', `${SH}.notes`, 'textarea', { placeholder: P('additionalNotesShoeing') })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6),
		cost: { field: 'field5', dateField: 'field2', nextField: 'field3' }
	},
	osteopath: {
		title: 'diary.categories.osteopath.title',
		fields: [
			field('field1', `${O}.date`, 'date', { required: true }),
			field('field2', `${O}.osteopathName`, 'text', { placeholder: P('osteopathName') }),
			field('field3', `${O}.reason`, 'text', { placeholder: P('reasonForVisit') }),
			field('field4', `${O}.treatment`, 'textarea', { placeholder: P('treatmentPerformed') }),
			field('field5', `${O}.price`, 'number', { placeholder: P('priceCurrency') }),
			field('field6', `${O}.nextAppointment`, 'date'),
			field('field7', `${O}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6, 7),
		cost: { field: 'field5', dateField: 'field1', nextField: 'field6' }
	},
	dentist: {
		title: 'diary.categories.dentist.title',
		fields: [
			field('field1', `${DE}.date`, 'date', { required: true }),
			field('field2', `${DE}.dentistName`, 'text', { placeholder: P('dentistName') }),
			field('field3', `${DE}.procedure`, 'select', {
				options: options(['routine_floating', 'extraction', 'filling', 'examination', 'other'])
			}),
			field('field4', `${DE}.price`, 'number', { placeholder: P('priceCurrency') }),
			field('field5', `${DE}.nextAppointment`, 'date'),
			field('field6', `${DE}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6),
		cost: { field: 'field4', dateField: 'field1', nextField: 'field5' }
	},
	coggins: {
		title: 'diary.categories.coggins.title',
		fields: [
			field('field1', `${CO}.testDate`, 'date', { required: true }),
			field('field2', `${CO}.result`, 'select', { options: options(['negative', 'positive']) }),
			field('field3', `${CO}.veterinarian`, 'text', { placeholder: P('veterinarianName') }),
			field('field4', `${CO}.certificateNumber`, 'text', { placeholder: P('certificateNumber') }),
			field('field5', `${CO}.expirationDate`, 'date'),
			field('field6', `${CO}.price`, 'number', { placeholder: P('priceCurrency') }),
			field('field7', `${CO}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6, 7),
		cost: { field: 'field6', dateField: 'field1', nextField: 'field5' }
	},
	vermifugo: {
		title: 'diary.categories.vermifugo.title',
		fields: [
			field('field1', `${VE}.productName`, 'text', { required: true, placeholder: P('dewormingProductName') }),
			field('field2', `${VE}.administrationDate`, 'date', { required: true }),
			...dosage('field3', 'field4', VE),
			field('field5', `${VE}.type`, 'select', {
				options: options(['paste', 'powder', 'liquid', 'injection', 'other'])
			}),
			field('field6', `${VE}.nextDueDate`, 'date'),
			field('field7', `${VE}.veterinarian`, 'text', { placeholder: P('veterinarianName') }),
			field('field9', PRICE, 'number', { placeholder: P('priceCurrency') }),
			field('field8', `${VE}.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 3, 4, 5, 6, 7, 9, 8),
		cost: { field: 'field9', dateField: 'field2', nextField: 'field6' }
	},
	boarding: {
		title: `${BO}.title`,
		fields: [
			field('field1', `${BO}.fields.stable`, 'text', { required: true, placeholder: `${BO}.placeholders.stable` }),
			field('field2', `${BO}.fields.boardingType`, 'select', {
				options: [
					...options(['full_livery', 'box_paddock', 'field_livery', 'part_livery', 'diy_livery'], `${BO}.options.`),
					{ value: 'other', label: 'diary.options.other' }
				]
			}),
			field('field5', `${BO}.fields.monthlyCost`, 'number', { placeholder: P('priceCurrency') }),
			field('field3', `${BO}.fields.startDate`, 'date', { required: true }),
			field('field4', `${BO}.fields.endDate`, 'date', { defaultValue: 'none', emptyLabel: `${BO}.ongoing` }),
			field('field6', `${BO}.fields.included`, 'multiselect', {
				placeholder: `${BO}.placeholders.included`,
				options: options(
					[
						'hay',
						'feed',
						'supplements_admin',
						'bedding',
						'box_cleaning',
						'turnout',
						'rugs',
						'exercise',
						'horse_walker',
						'indoor_arena',
						'round_pen',
						'tack_locker',
						'vet_farrier_holding'
					],
					`${BO}.options.`
				)
			}),
			field('field7', `${BO}.fields.contact`, 'text', { placeholder: `${BO}.placeholders.contact` }),
			field('field8', `${BO}.fields.notes`, 'textarea', { placeholder: NOTES })
		],
		displayFields: slots(1, 2, 5, 3, 4, 6, 7, 8),
		cost: { field: 'field5', dateField: 'field3', monthly: true, endField: 'field4' }
	}
});

/** The slot that holds a category's next date, filled from a planned date found in a file. */
export const REMINDER_FIELD_BY_CATEGORY: Readonly<Partial<Record<DiaryCategoryKey, DiarySlot>>> = Object.freeze({
	veterinary: 'field5',
	vaccinations: 'field3',
	shoeing: 'field3',
	osteopath: 'field6',
	dentist: 'field5',
	coggins: 'field5',
	vermifugo: 'field6'
});

// ---- Birthdays ---------------------------------------------------------------

export interface DateParts {
	year: number;
	month: number;
	day: number;
}

/** Year, month and day of a stored date or date-time (as `writtenDay` reads it); null for anything else. */
export function parseDateParts(value: unknown): DateParts | null {
	const day = writtenDay(value);
	return day ? { year: day.year, month: day.month, day: day.day } : null;
}

const isLeapYear = (year: number) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;

/** True on the horse's birthday (not in its birth year); a 29 February birthday falls on 28 February in other years. */
export function isBirthdayOn(dateOfBirth: unknown, year: number, month: number, day: number): boolean {
	const born = parseDateParts(dateOfBirth);
	if (!born || year <= born.year) return false;
	if (born.month === 2 && born.day === 29 && !isLeapYear(year)) return month === 2 && day === 28;
	return born.month === month && born.day === day;
}

export function isBirthdayToday(dateOfBirth: unknown, now: Date = new Date()): boolean {
	return isBirthdayOn(dateOfBirth, now.getFullYear(), now.getMonth() + 1, now.getDate());
}
