// The column profiles of the analyses, horses and documents tables: what each
// column must show (its header and its widest possible values) so that the
// measured layout follows the language and the fonts.
import { HORSE_DOCUMENT_CATEGORIES } from '$lib/horses/document-categories';
import type { TableColumn, TableProfile } from './layout';
import { formatDate } from '$lib/utils/locale-format';

export type Translate = (key: string, params?: Record<string, unknown>) => string;

const BADGE = 'text-xs font-semibold border px-2.5 py-0.5';

/** The 28th of each month of 2026 at 23:58 local time: the widest dates of a year. */
export function sampleDates(): Date[] {
	return Array.from({ length: 12 }, (_, month) => new Date(2026, month, 28, 23, 58));
}

function formatDates(locale: string | undefined, options: Intl.DateTimeFormatOptions): string[] {
	return sampleDates().map((d) => formatDate(d, options, locale ?? null));
}

const keyed = (t: Translate, prefix: string, keys: string[]) => keys.map((k) => t(`${prefix}${k}`));

export interface AnalysesProfileOptions {
	/** false leaves the horse column out (a horse's own analyses). */
	horse?: boolean;
	/** Compare mode keeps 32 px for its leading check column. */
	compare?: boolean;
	locale?: string;
}

export function analysesProfile(t: Translate, options: AnalysesProfileOptions = {}): TableProfile {
	const label = (key: string) => t(`analyses.analysesTable.header.${key}`);
	const showHorse = options.horse !== false;
	const findings = [t('analyses.analysesTable.header.detected'), t('analyses.analysesTable.header.notDetected')];
	const gaits = keyed(t, 'analyses.gaits.', ['walk', 'trot', 'canter', 'gallop', 'unknown']);
	const statuses = keyed(t, 'analysis.', ['completed', 'warning', 'failed', 'processing', 'pending', 'inQueue']);
	const qualities = keyed(t, 'quality.labels.', ['excellent', 'good', 'fair', 'poor']);
	const desktop: TableColumn[] = [
		{
			id: 'createdAt',
			label: label('date'),
			minimum: 76,
			sortable: true,
			values: formatDates(options.locale, { dateStyle: 'medium', timeStyle: 'short' })
		},
		...(showHorse ? [{ id: 'horse', label: label('horse'), minimum: 160, flex: 1, shrinkMinimum: 56 }] : []),
		{ id: 'videoLength', label: label('duration'), minimum: 72, sortable: true },
		{ id: 'gait', label: label('gait'), minimum: 80, sortable: true, values: gaits, valueClass: BADGE },
		{
			id: 'anomaliesDetected',
			label: label('anomalies'),
			minimum: 36,
			sortable: true,
			values: findings,
			valueClass: BADGE
		},
		{
			id: 'status',
			label: label('status'),
			minimum: 100,
			sortable: true,
			values: statuses,
			valueClass: BADGE,
			valueExtra: 32
		},
		{ id: 'quality', label: label('quality'), minimum: 80, sortable: true, values: qualities, valueClass: BADGE },
		{ id: 'actions', label: label('actions'), minimum: 84 }
	];
	const compact: TableColumn[] = [
		{
			id: 'createdAt',
			label: label('date'),
			minimum: 76,
			sortable: true,
			shrinkMinimum: 56,
			// Measured as the cell shows it: the locale's numeric date with the full year.
			values: formatDates(options.locale, { year: 'numeric', month: 'numeric', day: 'numeric' }),
			valueClass: 'text-xs tabular-nums'
		},
		...(showHorse ? [{ id: 'horse', label: label('horse'), minimum: 96, flex: 1, shrinkMinimum: 56 }] : []),
		{
			id: 'anomaliesDetected',
			label: label('anomalies'),
			minimum: 36,
			sortable: true,
			values: findings,
			valueClass: BADGE,
			compactWidth: 36
		},
		{ id: 'actions', label: label('actions'), minimum: 84 }
	];
	return { reserved: options.compare ? 32 : 0, desktop, compact };
}

export interface HorsesProfileOptions {
	/** The list picks a horse for a new analysis: one "Select" button per row. */
	analyze?: boolean;
	/** Shared horses show who administers them. */
	administrator?: boolean;
	/** The breed and coat-colour names the horse records offer, as shown. */
	breeds?: string[];
	colors?: string[];
}

export function horsesProfile(t: Translate, options: HorsesProfileOptions = {}): TableProfile {
	const label = (key: string) => t(`horses.horsesTable.header.${key}`);
	const actions: TableColumn = options.analyze
		? {
				id: 'actions',
				label: label('actions'),
				minimum: 48,
				values: [t('common.select')],
				valueClass: 'text-sm font-medium',
				valueExtra: 42
			}
		: { id: 'actions', label: label('actions'), minimum: 88 };
	const desktop: TableColumn[] = [
		{ id: 'image', label: label('image'), minimum: 64 },
		{ id: 'name', label: label('name'), minimum: 120, sortable: true, flex: 2 },
		{ id: 'age', label: label('age'), minimum: 56, sortable: true },
		{
			id: 'gender',
			label: label('gender'),
			minimum: 80,
			sortable: true,
			values: keyed(t, 'horses.badges.gender.', ['mare', 'stallion', 'gelding']),
			valueClass: BADGE
		},
		{
			id: 'breed',
			label: label('breed'),
			minimum: 100,
			sortable: true,
			flex: 1,
			values: options.breeds ?? [],
			valueClass: BADGE
		},
		{
			id: 'color',
			label: label('color'),
			minimum: 80,
			sortable: true,
			values: options.colors ?? [],
			valueClass: BADGE,
			valueExtra: 12
		},
		...(options.administrator
			? [{ id: 'administratorName', label: label('administrator'), minimum: 120, sortable: true, flex: 1 }]
			: []),
		{
			id: 'createdAt',
			label: label('created'),
			minimum: 100,
			sortable: true,
			values: formatDates(undefined, { dateStyle: 'medium' })
		},
		actions
	];
	const compact: TableColumn[] = [
		{ id: 'image', label: label('image'), minimum: 64, compactWidth: 64 },
		{ id: 'name', label: label('name'), minimum: 96, sortable: true, flex: 2, shrinkMinimum: 64 },
		{ id: 'actions', label: label('actions'), minimum: options.analyze ? 48 : 88 }
	];
	return { desktop, compact };
}

export function documentsProfile(t: Translate, locale?: string): TableProfile {
	const label = (id: string) => t(`documents.table.${id}`);
	const categories = keyed(t, 'documents.categories.', [...HORSE_DOCUMENT_CATEGORIES]);
	const desktop: TableColumn[] = [
		{
			id: 'date',
			label: label('date'),
			minimum: 100,
			sortable: true,
			values: formatDates(locale, { dateStyle: 'medium' })
		},
		{ id: 'horse', label: label('horse'), minimum: 160, sortable: true, flex: 1 },
		{ id: 'name', label: label('name'), minimum: 120, sortable: true, flex: 2 },
		{ id: 'category', label: label('category'), minimum: 100, sortable: true, values: categories, valueClass: BADGE },
		{
			id: 'ai',
			label: label('ai'),
			minimum: 80,
			sortable: true,
			values: [t('documents.table.read'), t('documents.notRead')],
			valueExtra: 18
		},
		{ id: 'actions', label: label('actions'), minimum: 120 }
	];
	const compact: TableColumn[] = [
		{
			id: 'horse',
			label: label('horse'),
			minimum: 64,
			sortable: true,
			flex: 1,
			shrinkMinimum: 56,
			truncateOnShrink: true
		},
		{
			id: 'name',
			label: label('name'),
			minimum: 96,
			sortable: true,
			flex: 2,
			shrinkMinimum: 64,
			truncateOnShrink: true
		},
		{ id: 'actions', label: label('actions'), minimum: 120 }
	];
	return { desktop, compact };
}
