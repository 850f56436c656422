// How a diary entry's slots are entered, stored and shown: the form values of
// one category editor, their text encodings, the rows of an entry card and the
// diary search. Days the user picks are calendar days in the user's own time
// zone; a stored date is a calendar date and shows as that day everywhere.
import {
	DIARY_SLOTS,
	REMINDER_FIELD_BY_CATEGORY,
	type DiaryCategory,
	type DiaryCategoryKey,
	type DiaryField,
	type DiaryOption,
	type DiarySlot
} from './diary-categories';
import { parsePrice } from './expenses';
import { formatDay, localDayKey, parseDay } from '$lib/utils/locale-format';

export interface DateRangeValue {
	from: string;
	to: string;
}
export type FormValue = string | number | string[] | DateRangeValue;
export type DiaryForm = Partial<Record<DiarySlot, FormValue>>;

/** A date found in a file that a new entry starts from. */
export interface FileDatePrefill {
	dateId: string;
	date: string;
	reminderDate?: string | null;
	note?: string | null;
}

/** What a category editor hands on to be stored: the entry's times and all ten slots. */
export type DiaryDraft = { id: string; category: string; createdAt: string; updatedAt: string } & Record<
	DiarySlot,
	string | null
>;

type Translate = (key: string, params?: Record<string, string | number>) => string;

export const CARD_TEXT_LIMIT = 20;

export function todayKey(now: Date = new Date()): string {
	return localDayKey(now);
}

export function addDays(key: string, days: number): string {
	const p = parseDay(key);
	if (!p) return key;
	return localDayKey(new Date(p.year, p.month - 1, p.day + days));
}

function localMidnightIso(key: string): string | null {
	const p = parseDay(key);
	return p ? new Date(p.year, p.month - 1, p.day).toISOString() : null;
}

/** The local calendar day of a stored range end (an instant), or null. */
function rangeEndDay(value: unknown): string | null {
	if (typeof value !== 'string') return null;
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? null : localDayKey(date);
}

export function parseDateRange(stored: unknown): DateRangeValue | null {
	if (typeof stored !== 'string' || !stored.startsWith('{')) return null;
	try {
		const range = JSON.parse(stored) as { start?: unknown; end?: unknown } | null;
		const from = rangeEndDay(range?.start);
		const to = rangeEndDay(range?.end);
		return from && to ? { from, to } : null;
	} catch {
		return null;
	}
}

/** The stored text of one form value, or null for an empty one (and for the number 0). */
export function encodeFieldValue(field: DiaryField, value: FormValue | undefined): string | null {
	if (value === undefined || value === null) return null;
	switch (field.type) {
		case 'date':
			return typeof value === 'string' && parseDay(value) ? value : null;
		case 'daterange': {
			const range = value as DateRangeValue;
			const start = localMidnightIso(range.from);
			const end = localMidnightIso(range.to);
			return start && end ? JSON.stringify({ start, end }) : null;
		}
		case 'number': {
			const n = typeof value === 'number' ? value : Number(String(value).trim().replace(',', '.'));
			if (String(value).trim() === '' || !Number.isFinite(n) || n === 0) return null;
			return String(n);
		}
		case 'multiselect': {
			const list = (Array.isArray(value) ? value : String(value).split(',')).map((v) => v.trim()).filter(Boolean);
			return list.length ? list.join(',') : null;
		}
		default: {
			const text = String(value);
			return text === '' ? null : text;
		}
	}
}

/** The form value a stored slot opens with in the edit dialog. */
export function decodeFieldValue(field: DiaryField, stored: unknown, now: Date = new Date()): FormValue {
	const text = typeof stored === 'string' ? stored : stored === null || stored === undefined ? '' : String(stored);
	switch (field.type) {
		case 'date': {
			if (text === '') return '';
			const day = text.split('T')[0]!.replace(/Z$/, '');
			return parseDay(day) ? day : todayKey(now);
		}
		case 'daterange': {
			const today = todayKey(now);
			return parseDateRange(text) ?? { from: today, to: addDays(today, 7) };
		}
		case 'number': {
			const n = Number(text);
			return text === '' || !Number.isFinite(n) ? 0 : n;
		}
		case 'multiselect':
			return text
				.split(',')
				.map((v) => v.trim())
				.filter(Boolean);
		case 'select':
			return text !== '' ? text : String(field.defaultValue ?? '');
		default:
			return text;
	}
}

/**
 * The fields a form shows: the cost amount slot only when the user may set
 * prices, so a viewer without finance access neither sees nor overwrites it.
 */
export function formFields(category: DiaryCategory, canSetPrice: boolean): DiaryField[] {
	return category.fields.filter((f) => canSetPrice || f.key !== category.cost?.field);
}

/** A fresh add form. A date the form offers by itself is today in the user's own time zone. */
export function emptyForm(
	category: DiaryCategory,
	prefillDate: string | null = null,
	now: Date = new Date()
): DiaryForm {
	const form: DiaryForm = {};
	const prefill = prefillDate && parseDay(prefillDate) ? prefillDate : null;
	for (const f of category.fields) {
		switch (f.type) {
			case 'select':
				form[f.key] = f.defaultValue !== undefined ? String(f.defaultValue) : '';
				break;
			case 'multiselect':
				form[f.key] = f.defaultValue !== undefined ? String(f.defaultValue).split(',').filter(Boolean) : [];
				break;
			case 'date':
				if (f.defaultValue === 'none') form[f.key] = '';
				else if (f.defaultValue !== undefined) form[f.key] = String(f.defaultValue);
				else if (prefill) form[f.key] = prefill;
				else form[f.key] = f.required ? todayKey(now) : '';
				break;
			case 'daterange': {
				const from = prefill ?? todayKey(now);
				form[f.key] = { from, to: addDays(from, 7) };
				break;
			}
			case 'number':
				form[f.key] = typeof f.defaultValue === 'number' ? f.defaultValue : 0;
				break;
			default:
				form[f.key] = f.defaultValue !== undefined ? String(f.defaultValue) : '';
		}
	}
	return form;
}

/** A date found in a file laid over a fresh form: its day in every date slot but the reminder one. */
export function applyFilePrefill(
	categoryKey: DiaryCategoryKey,
	category: DiaryCategory,
	form: DiaryForm,
	prefill: FileDatePrefill
): DiaryForm {
	const out = { ...form };
	const reminder = REMINDER_FIELD_BY_CATEGORY[categoryKey];
	for (const f of category.fields) {
		if (f.type === 'date') out[f.key] = f.key === reminder ? (prefill.reminderDate ?? '') : prefill.date;
		else if (f.type === 'textarea' && f.label.endsWith('.notes') && prefill.note) out[f.key] = prefill.note;
	}
	return out;
}

export function formFromEntry(
	category: DiaryCategory,
	entry: Partial<Record<DiarySlot, unknown>>,
	now: Date = new Date()
): DiaryForm {
	const form: DiaryForm = {};
	for (const f of category.fields) form[f.key] = decodeFieldValue(f, entry[f.key], now);
	return form;
}

function isBlank(field: DiaryField, value: FormValue | undefined): boolean {
	if (value === undefined || value === null) return true;
	if (field.type === 'daterange') {
		const r = value as DateRangeValue;
		return !r.from?.trim() || !r.to?.trim();
	}
	if (Array.isArray(value)) return value.length === 0;
	return String(value).trim() === '';
}

/** The first required field, in form order, that the form leaves empty. */
export function firstMissingRequired(fields: DiaryField[], form: DiaryForm): DiaryField | null {
	return fields.find((f) => f.required && isBlank(f, form[f.key])) ?? null;
}

/**
 * All ten slots: null, then each shown field's encoded value. A slot of the
 * category that the form does not show (the price, for a user who may not set
 * it) keeps the edited entry's value instead of being wiped.
 */
export function encodeForm(
	category: DiaryCategory,
	fields: DiaryField[],
	form: DiaryForm,
	edited: Partial<Record<DiarySlot, unknown>> | null = null
): Record<DiarySlot, string | null> {
	const slots = Object.fromEntries(DIARY_SLOTS.map((s) => [s, null])) as Record<DiarySlot, string | null>;
	for (const f of category.fields) {
		const kept = edited?.[f.key];
		if (!fields.includes(f) && typeof kept === 'string' && kept !== '') slots[f.key] = kept;
	}
	for (const f of fields) slots[f.key] = encodeFieldValue(f, form[f.key]);
	return slots;
}

// ---- Entry cards -----------------------------------------------------------

export function optionLabel(option: DiaryOption, t: Translate): string {
	return option.plain ? option.label : t(option.label);
}

function cut(text: string): string {
	return text.length > CARD_TEXT_LIMIT ? `${text.slice(0, CARD_TEXT_LIMIT)}...` : text;
}

/** A stored calendar date as that day in every time zone. */
const SHORT_DAY: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };

export function formatStoredDate(stored: string, locale: string): string {
	return formatDay(stored, SHORT_DAY, locale, stored);
}

function formatLocalDay(key: string, locale: string): string {
	return formatDay(key, SHORT_DAY, locale);
}

export interface CardRow {
	key: DiarySlot;
	label: string;
	value: string;
}

export interface CardContext {
	t: Translate;
	locale: string;
	/** The amount in the horse's currency. */
	formatPrice: (amount: number) => string;
}

export function cardValue(category: DiaryCategory, field: DiaryField, stored: unknown, ctx: CardContext): string {
	const text = typeof stored === 'string' ? stored : stored === null || stored === undefined ? '' : String(stored);
	if (text === '') return field.emptyLabel ? ctx.t(field.emptyLabel) : ctx.t('common.na');
	if (field.key === category.cost?.field) {
		const price = parsePrice(text);
		return price !== null ? ctx.formatPrice(price) : text;
	}
	switch (field.type) {
		case 'date':
			return cut(formatStoredDate(text, ctx.locale));
		case 'daterange': {
			const range = parseDateRange(text);
			return range
				? cut(`${formatLocalDay(range.from, ctx.locale)} - ${formatLocalDay(range.to, ctx.locale)}`)
				: ctx.t('common.na');
		}
		case 'select': {
			const option = field.options?.find((o) => o.value === text);
			return cut(option ? optionLabel(option, ctx.t) : text);
		}
		case 'multiselect': {
			const values = text
				.split(',')
				.map((v) => v.trim())
				.filter(Boolean);
			const known = (field.options ?? []).filter((o) => values.includes(o.value));
			const rest = values.filter((v) => !known.some((o) => o.value === v));
			return [...known.map((o) => optionLabel(o, ctx.t)), ...rest].join(', ');
		}
		default:
			return cut(text);
	}
}

export function cardRows(
	category: DiaryCategory,
	entry: Partial<Record<DiarySlot, unknown>>,
	ctx: CardContext
): CardRow[] {
	const rows: CardRow[] = [];
	for (const key of category.displayFields) {
		const field = category.fields.find((f) => f.key === key);
		if (!field) continue;
		rows.push({ key, label: ctx.t(field.label), value: cardValue(category, field, entry[key], ctx) });
	}
	return rows;
}

// ---- Search ------------------------------------------------------------------

/** Whether an entry matches a lower-cased, trimmed query: a slot holding it, or a chosen option whose label does. */
export function entryMatches(
	category: DiaryCategory,
	entry: Partial<Record<DiarySlot, unknown>>,
	query: string,
	t: Translate
): boolean {
	for (const f of category.fields) {
		const stored = entry[f.key];
		if (typeof stored !== 'string' || stored === '') continue;
		if (stored.toLowerCase().includes(query)) return true;
		if (f.options && (f.type === 'select' || f.type === 'multiselect')) {
			const chosen = f.type === 'select' ? [stored] : stored.split(',').map((v) => v.trim());
			if (f.options.some((o) => chosen.includes(o.value) && optionLabel(o, t).toLowerCase().includes(query)))
				return true;
		}
	}
	return false;
}

export function normaliseQuery(query: string | null | undefined): string {
	return (query ?? '').trim().toLowerCase();
}
