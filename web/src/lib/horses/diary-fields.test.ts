// The category table and the slot encodings, with the encodings run in time
// zones on both sides of UTC.
import { afterEach, describe, expect, it } from 'vitest';
import english from '$lib/i18n/locales/en.json';
import { lookupText } from '$lib/i18n';
import {
	DIARY_CATEGORIES,
	DIARY_CATEGORY_ORDER,
	REMINDER_FIELD_BY_CATEGORY,
	type DiaryCategoryKey,
	type DiaryField
} from './diary-categories';
import {
	applyFilePrefill,
	cardRows,
	decodeFieldValue,
	emptyForm,
	encodeFieldValue,
	encodeForm,
	entryMatches,
	firstMissingRequired,
	formFields,
	formFromEntry
} from './diary-fields';

const t = (key: string) => lookupText(english, key) ?? key;
const ctx = { t, locale: 'en-GB', formatPrice: (n: number) => `€${n}` };
const originalTz = process.env.TZ;
afterEach(() => {
	process.env.TZ = originalTz;
});

describe('category table', () => {
	it('lists the eleven categories in order, each field labelled by a catalogue text', () => {
		expect(DIARY_CATEGORY_ORDER).toEqual([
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
		]);
		for (const key of DIARY_CATEGORY_ORDER) {
			const c = DIARY_CATEGORIES[key];
			const keys = [
				c.title,
				...c.fields.flatMap((f) => [
					f.label,
					f.placeholder,
					f.emptyLabel,
					...(f.options ?? []).filter((o) => !o.plain).map((o) => o.label)
				])
			];
			for (const k of keys.filter(Boolean)) expect(lookupText(english, k!), `${key}: ${k}`).toBeTypeOf('string');
			expect([...c.displayFields].sort()).toEqual(c.fields.map((f) => f.key).sort());
		}
	});

	const summary = (key: DiaryCategoryKey) => {
		const c = DIARY_CATEGORIES[key];
		return {
			form: c.fields
				.map(
					(f) => `${f.key}:${f.type}${f.required ? '*' : ''}${f.defaultValue !== undefined ? `=${f.defaultValue}` : ''}`
				)
				.join(' '),
			cost: c.cost,
			reminder: REMINDER_FIELD_BY_CATEGORY[key] ?? null
		};
	};

	it.each<[DiaryCategoryKey, string, object, string | null]>([
		[
			'veterinary',
			'field1:date* field2:text field3:text field4:textarea field7:number field5:date field6:textarea',
			{ field: 'field7', dateField: 'field1', nextField: 'field5' },
			'field5'
		],
		[
			'vaccinations',
			'field1:select* field2:date* field3:date field4:text field6:number field5:textarea',
			{ field: 'field6', dateField: 'field2', nextField: 'field3' },
			'field3'
		],
		[
			'drugs',
			'field1:text* field2:daterange* field3:number=0 field4:select=g field5:select field6:select field7:text field8:text field10:number field9:textarea',
			{ field: 'field10', dateField: 'field2' },
			null
		],
		[
			'feed',
			'field1:select* field2:number=0 field3:select=g field4:select=2 field5:text field7:number field6:textarea',
			{ field: 'field7', monthly: true },
			null
		],
		[
			'supplements',
			'field1:text* field2:daterange* field3:number=0 field4:select=g field5:select field6:text field8:number field7:textarea',
			{ field: 'field8', dateField: 'field2' },
			null
		],
		[
			'shoeing',
			'field1:select*=normal field2:date* field3:date field4:text field5:number field6:textarea',
			{ field: 'field5', dateField: 'field2', nextField: 'field3' },
			'field3'
		],
		[
			'osteopath',
			'field1:date* field2:text field3:text field4:textarea field5:number field6:date field7:textarea',
			{ field: 'field5', dateField: 'field1', nextField: 'field6' },
			'field6'
		],
		[
			'dentist',
			'field1:date* field2:text field3:select field4:number field5:date field6:textarea',
			{ field: 'field4', dateField: 'field1', nextField: 'field5' },
			'field5'
		],
		[
			'coggins',
			'field1:date* field2:select field3:text field4:text field5:date field6:number field7:textarea',
			{ field: 'field6', dateField: 'field1', nextField: 'field5' },
			'field5'
		],
		[
			'vermifugo',
			'field1:text* field2:date* field3:number=0 field4:select=g field5:select field6:date field7:text field9:number field8:textarea',
			{ field: 'field9', dateField: 'field2', nextField: 'field6' },
			'field6'
		],
		[
			'boarding',
			'field1:text* field2:select field5:number field3:date* field4:date=none field6:multiselect field7:text field8:textarea',
			{ field: 'field5', dateField: 'field3', monthly: true, endField: 'field4' },
			null
		]
	])('%s: form %s', (key, form, cost, reminder) => {
		expect(summary(key)).toEqual({ form, cost, reminder });
	});
});

const field = (type: DiaryField['type'], extra: Partial<DiaryField> = {}): DiaryField => ({
	key: 'field1',
	label: 'x',
	type,
	required: false,
	...extra
});

describe.each(['Pacific/Kiritimati', 'America/Los_Angeles', 'UTC'])('encodings in %s', (tz) => {
	it('reads back a day, a treatment period, a number and a choice as they were entered', () => {
		process.env.TZ = tz;
		const cases: [DiaryField, unknown, string | null][] = [
			[field('date'), '2024-05-02', '2024-05-02'],
			[field('date'), '2024-02-30', null],
			[field('number'), 12.5, '12.5'],
			[field('number'), 0, null],
			[field('number'), '', null],
			[field('multiselect'), ['hay', 'bedding'], 'hay,bedding'],
			[field('multiselect'), [], null],
			[field('text'), '', null]
		];
		for (const [f, value, stored] of cases) {
			expect(encodeFieldValue(f, value as never), `${f.type} ${JSON.stringify(value)}`).toBe(stored);
			if (stored !== null) expect(decodeFieldValue(f, stored)).toEqual(value);
		}
		const range = field('daterange');
		const stored = encodeFieldValue(range, { from: '2024-05-02', to: '2024-05-09' })!;
		const { start, end } = JSON.parse(stored);
		expect(start).toBe(new Date(2024, 4, 2).toISOString());
		expect(end).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
		expect(decodeFieldValue(range, stored)).toEqual({ from: '2024-05-02', to: '2024-05-09' });
		expect(cardRows(DIARY_CATEGORIES.drugs, { field2: stored }, ctx).find((r) => r.key === 'field2')?.value).toBe(
			'2 May 2024 - 9 May 2...'
		);
		// A stored day shows as that day whatever the zone, also when it carries a time.
		expect(cardRows(DIARY_CATEGORIES.veterinary, { field1: '2024-05-02T00:00:00Z' }, ctx)[0]!.value).toBe('2 May 2024');
	});

	it('opens the add form on today in the user’s own zone, a week-long period and the defaults', () => {
		process.env.TZ = tz;
		// 23:30 UTC on 1 May is 2 May in Kiritimati and still 1 May in Los Angeles.
		const now = new Date(Date.UTC(2024, 4, 1, 23, 30));
		const local = `2024-05-0${now.getDate()}`;
		expect(emptyForm(DIARY_CATEGORIES.veterinary, null, now)).toMatchObject({
			field1: local,
			field5: '',
			field7: 0,
			field2: ''
		});
		expect(emptyForm(DIARY_CATEGORIES.drugs, null, now)).toMatchObject({
			field2: { from: local, to: `2024-05-${String(now.getDate() + 7).padStart(2, '0')}` },
			field3: 0,
			field4: 'g',
			field5: ''
		});
		expect(emptyForm(DIARY_CATEGORIES.boarding, '2024-03-01', now)).toMatchObject({
			field3: '2024-03-01',
			field4: '',
			field6: []
		});
		expect(emptyForm(DIARY_CATEGORIES.feed, null, now)).toMatchObject({ field4: '2' });
	});
});

describe('entry form', () => {
	it('lays a file date over a new entry: the date, the reminder as the next date and the note', () => {
		const c = DIARY_CATEGORIES.veterinary;
		const form = applyFilePrefill('veterinary', c, emptyForm(c), {
			dateId: 'fd1',
			date: '2024-06-10',
			reminderDate: '2025-06-10',
			note: 'Invoice · vet.pdf'
		});
		expect(form).toMatchObject({ field1: '2024-06-10', field5: '2025-06-10', field6: 'Invoice · vet.pdf', field4: '' });
	});

	it('names the first empty required field and stores 0 and blanks as null', () => {
		const c = DIARY_CATEGORIES.boarding;
		const form = { ...emptyForm(c), field1: '   ', field5: 0 };
		expect(firstMissingRequired(c.fields, form)?.key).toBe('field1');
		const slots = encodeForm(c, c.fields, { ...form, field1: 'Oak Yard', field6: ['hay'] });
		expect(slots).toMatchObject({
			field1: 'Oak Yard',
			field5: null,
			field4: null,
			field6: 'hay',
			field9: null,
			field10: null
		});
	});

	it('keeps the stored price of an entry edited by someone who may not set prices', () => {
		const c = DIARY_CATEGORIES.veterinary;
		const edited = { field1: '2024-05-02', field7: '90' };
		const fields = formFields(c, false);
		expect(fields.map((f) => f.key)).not.toContain('field7');
		expect(encodeForm(c, fields, formFromEntry(c, edited), edited)).toMatchObject({
			field1: '2024-05-02',
			field7: '90'
		});
	});
});

describe('entry cards and search', () => {
	it('shows labels, the ongoing end, the price in the horse’s currency and long texts cut at 20', () => {
		const rows = cardRows(
			DIARY_CATEGORIES.boarding,
			{
				field1: 'Oak Yard',
				field2: 'full_livery',
				field5: '450',
				field3: '2024-01-01',
				field6: 'bedding,hay,sauna',
				field8: 'A note that runs on and on'
			},
			ctx
		);
		expect(Object.fromEntries(rows.map((r) => [r.label, r.value]))).toEqual({
			'Yard / Stable': 'Oak Yard',
			'Livery Type': 'Full livery',
			'Monthly Cost': '€450',
			'Start Date': '1 Jan 2024',
			'End Date': 'Ongoing',
			"What's Included": 'Hay, Bedding, sauna',
			'Yard Manager / Contact': 'N/A',
			Notes: 'A note that runs on ...'
		});
		expect(cardRows(DIARY_CATEGORIES.feed, { field4: '3' }, ctx).find((r) => r.key === 'field4')?.value).toBe(
			'3 times per day'
		);
	});

	it.each([
		['hay', true],
		['bedd', true],
		['oak', true],
		['sauna', false],
		['full livery', true]
	])('a search for %j finds a boarding entry: %s', (query, found) => {
		expect(
			entryMatches(
				DIARY_CATEGORIES.boarding,
				{ field1: 'Oak Yard', field2: 'full_livery', field6: 'hay,bedding' },
				query,
				t
			)
		).toBe(found);
	});
});
