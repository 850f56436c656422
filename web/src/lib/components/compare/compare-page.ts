// The comparison page's rules: the address it accepts, the order of the set
// and the pair, date labels, the horse diagram codes, the conditions and the
// measurement tables with their change marks.
import { headWitherSeverity, legAngleSeverity, JOINTS, METRICS, type ComparedAnalysis } from '$lib/insights';
import { jointLabelKey, metricLabelKey } from '$lib/components/analyses/shared-viewer';
import { parseServerDate } from '$lib/utils/server-date';
import { formatDate, formatDecimal, roundTo } from '$lib/utils/locale-format';

export const MAX_COMPARED = 10;

export type RouteCheck = { horseId: string; analysisIds: string[] } | { status: number; message: string };

export function checkCompareRoute(id: string | undefined, ids: string | null): RouteCheck {
	if (!id) return { status: 404, message: 'Horse ID is required' };
	if (!ids) return { status: 400, message: 'No analysis IDs provided' };
	const analysisIds = ids
		.split(',')
		.map((s) => s.trim())
		.filter(Boolean);
	if (analysisIds.length < 2) return { status: 400, message: 'At least 2 analysis IDs are required' };
	if (analysisIds.length > MAX_COMPARED) return { status: 400, message: 'Maximum 10 analyses can be compared at once' };
	return { horseId: id, analysisIds };
}

const timeOf = (value: string) => parseServerDate(value)?.getTime() ?? Number.NaN;

/** Oldest first; equal (or unreadable) times keep the order of the address. */
export function byDate<T extends { date: string }>(records: T[]): T[] {
	return records
		.map((r, i) => ({ r, i, at: timeOf(r.date) }))
		.sort((a, b) => (Number.isNaN(a.at) || Number.isNaN(b.at) || a.at === b.at ? a.i - b.i : a.at - b.at))
		.map((x) => x.r);
}

export type Pair = [number, number];

export function choosePair(current: Pair, i: number, j: number): Pair {
	if (i === j) return current;
	return [Math.min(i, j), Math.max(i, j)];
}

/** A click on the column of analysis k: (k−1, k), or (0, 1) for the first. */
export const columnPair = (k: number): Pair => (k === 0 ? [0, 1] : [k - 1, k]);

// ---- date labels ------------------------------------------------------------------

// `locale`: a page language or a locale tag, as the locale module reads it.
const hm = (d: Date, locale?: string) => formatDate(d, 'clock', locale ?? null);

export function fullDateLabel(value: string, locale?: string): string {
	const d = parseServerDate(value);
	if (!d) return value;
	return `${formatDate(d, 'mediumDate', locale ?? null)} ${hm(d, locale)}`;
}

export function shortDateLabel(value: string, locale?: string): string {
	const d = parseServerDate(value);
	if (!d) return value;
	return formatDate(d, 'dayMonth', locale ?? null);
}

const dayOf = (value: string) => {
	const d = parseServerDate(value);
	return d ? `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}` : null;
};

/** The short date, with the time when another analysis of the set has the same calendar day. */
export function memberLabel(all: { date: string }[], index: number, locale?: string): string {
	const own = all[index];
	if (!own) return '';
	const day = dayOf(own.date);
	const twin = day !== null && all.some((r, i) => i !== index && dayOf(r.date) === day);
	const d = parseServerDate(own.date);
	return twin && d ? `${shortDateLabel(own.date, locale)} ${hm(d, locale)}` : shortDateLabel(own.date, locale);
}

export const pairLabel = (all: { date: string }[], pair: Pair, locale?: string) =>
	`${memberLabel(all, pair[0], locale)} → ${memberLabel(all, pair[1], locale)}`;

// ---- horse diagram ------------------------------------------------------------------

const RANK: Record<string, number> = { none: 0, mild: 1, moderate: 2, severe: 3 };

/** HorseLegDiagram code of one leg: 1 none, 3 moderate (or mild), 2 severe. */
export function legCode(analysis: ComparedAnalysis, side: 'left' | 'right', pair: 'front' | 'hind'): number {
	const head = analysis.insights.findings.head[pair];
	const reach = analysis.insights.findings.reach[pair];
	const candidates = [head && head.side === side ? head.severity : null, reach ? reach.severity : null];
	let best = 0;
	for (const c of candidates) if (c) best = Math.max(best, RANK[c] ?? 0);
	return best === 3 ? 2 : best >= 1 ? 3 : 1;
}

export const diagramCodes = (a: ComparedAnalysis) => ({
	anomalyLeftFront: legCode(a, 'left', 'front'),
	anomalyRightFront: legCode(a, 'right', 'front'),
	anomalyLeftHind: legCode(a, 'left', 'hind'),
	anomalyRightHind: legCode(a, 'right', 'hind')
});

// ---- conditions ---------------------------------------------------------------------

export const CONDITIONS = ['surface', 'warmUp', 'shoeing', 'nerveBlock', 'flexionTest'] as const;
export type Condition = (typeof CONDITIONS)[number];

export interface ConditionRow {
	condition: Condition;
	earlier: string | null;
	later: string | null;
	differs: boolean;
}

const conditionText = (value: unknown, t: (k: string) => string): string | null => {
	if (value === null || value === undefined || value === '') return null;
	const option = typeof value === 'boolean' ? (value ? 'yes' : 'no') : String(value);
	return t(`analysisComponents.conditions.options.${option}`);
};

export function conditionRows(
	earlier: ComparedAnalysis,
	later: ComparedAnalysis,
	t: (k: string) => string
): ConditionRow[] {
	const rows: ConditionRow[] = [];
	for (const condition of CONDITIONS) {
		const a = earlier.conditions[condition];
		const b = later.conditions[condition];
		const ea = conditionText(a, t);
		const lb = conditionText(b, t);
		if (ea === null && lb === null) continue;
		rows.push({ condition, earlier: ea, later: lb, differs: ea !== null && lb !== null && String(a) !== String(b) });
	}
	return rows;
}

// ---- measurement tables ----------------------------------------------------------------

export type Sev = 'none' | 'mild' | 'moderate' | 'severe';

export interface MeasurementRow {
	label: string;
	earlier: number | null;
	later: number | null;
	unit: '°' | '%' | '';
	decimals?: number;
	changeThreshold?: number;
	isDifference?: boolean;
	severityFor?: (a: ComparedAnalysis) => Sev;
	severityOf?: (value: number) => Sev;
	earlierSeverity?: Sev;
	laterSeverity?: Sev;
}

export interface MeasurementGroup {
	id: string;
	title: string;
	rows: MeasurementRow[];
}

export interface Change {
	delta: number;
	significant: boolean;
}

export function measurementChange(row: MeasurementRow): Change | null {
	if (row.earlier === null || row.later === null) return null;
	const delta = row.later - row.earlier;
	const threshold = row.changeThreshold ?? (row.unit === '%' ? 2 : row.unit === '°' ? 1 : 0);
	// Values are shown rounded: compare the rounded change, so 1.5 stays below 2.
	const shown = roundTo(delta, 6);
	return { delta, significant: threshold > 0 ? Math.abs(shown) >= threshold : shown !== 0 };
}

export function formatValue(value: number | null, row: MeasurementRow, locale?: string): string {
	return value === null ? '—' : `${formatDecimal(value, row.decimals ?? 1, locale ?? null)}${row.unit}`;
}

export function changeText(change: Change, row: MeasurementRow, locale?: string): string {
	if (!change.significant) return '≈';
	const arrow = change.delta < 0 ? '↓' : '↑';
	return `${arrow} ${formatDecimal(Math.abs(change.delta), row.decimals ?? 1, locale ?? null)}${row.unit === '°' ? '°' : ''}`;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const r1 = (v: number | null) => (v === null ? null : Math.round(v * 10) / 10);
const field = (o: unknown, k: string) => num((o as Record<string, unknown> | null | undefined)?.[k]);

/** Rows with both values null go, then groups without rows; severities filled per side. */
export function finishGroups(
	groups: MeasurementGroup[],
	earlier: ComparedAnalysis,
	later: ComparedAnalysis
): MeasurementGroup[] {
	return groups
		.map((g) => ({
			...g,
			rows: g.rows
				.filter((r) => r.earlier !== null || r.later !== null)
				.map((r) => ({
					...r,
					...(r.severityFor && r.earlier !== null ? { earlierSeverity: r.severityFor(earlier) } : {}),
					...(r.severityFor && r.later !== null ? { laterSeverity: r.severityFor(later) } : {})
				}))
		}))
		.filter((g) => g.rows.length > 0);
}

type T = (key: string) => string;

export function measurementGroups(earlier: ComparedAnalysis, later: ComparedAnalysis, t: T): MeasurementGroup[] {
	const both = (f: (a: ComparedAnalysis) => number | null) => ({ earlier: f(earlier), later: f(later) });
	const witherSeverity = (a: ComparedAnalysis) => headWitherSeverity(a.headWitherRangePct);
	const legDiff = (l: keyof ComparedAnalysis, r: keyof ComparedAnalysis) => (a: ComparedAnalysis) => {
		const x = field(a[l], 'mean');
		const y = field(a[r], 'mean');
		return x !== null && y !== null ? r1(Math.abs(x - y)) : null;
	};
	const diffLabel = t('analysisComponents.legAnglesSimplified.difference');
	const groups: MeasurementGroup[] = [
		{
			id: 'lameness',
			title: t('analysisDetails.tabs.headBobbing'),
			rows: [
				{
					label: t('analysisComponents.headWitherAngle.leftFrontStance'),
					...both((a) => a.headWitherLeftMean),
					unit: '°'
				},
				{
					label: t('analysisComponents.headWitherAngle.rightFrontStance'),
					...both((a) => a.headWitherRightMean),
					unit: '°'
				},
				{
					label: t('analysisComponents.headWitherAngle.asymmetry'),
					...both((a) => a.headWitherAsymmetry),
					unit: '°',
					isDifference: true,
					severityFor: witherSeverity
				},
				{
					label: t('compare.rangePct'),
					...both((a) => (a.headWitherAsymmetry === null ? r1(a.headWitherRangePct) : null)),
					unit: '%',
					isDifference: true,
					severityFor: witherSeverity
				}
			]
		},
		{
			id: 'legs',
			title: t('analysisDetails.tabs.legAngles'),
			rows: [
				{ label: t('analysis.leftFront'), ...both((a) => field(a.frontLeft, 'mean')), unit: '°' },
				{ label: t('analysis.rightFront'), ...both((a) => field(a.frontRight, 'mean')), unit: '°' },
				{
					label: `${t('compare.labels.frontLegs')} · ${diffLabel}`,
					...both(legDiff('frontLeft', 'frontRight')),
					unit: '°',
					isDifference: true,
					severityOf: legAngleSeverity
				},
				{ label: t('analysis.leftHind'), ...both((a) => field(a.hindLeft, 'mean')), unit: '°' },
				{ label: t('analysis.rightHind'), ...both((a) => field(a.hindRight, 'mean')), unit: '°' },
				{
					label: `${t('compare.labels.hindLegs')} · ${diffLabel}`,
					...both(legDiff('hindLeft', 'hindRight')),
					unit: '°',
					isDifference: true,
					severityOf: legAngleSeverity
				}
			]
		},
		{
			id: 'joints',
			title: t('analysisComponents.jointAnglesSimplified.title'),
			rows: JOINTS.flatMap((joint) =>
				METRICS.map((metric) => ({
					label: `${t(jointLabelKey(joint))} · ${t(metricLabelKey(metric))}`,
					...both((a) => {
						const m = a.joints.items.find((i) => i.joint === joint)?.metrics[metric];
						return m ? r1(Math.abs(m.diff)) : null;
					}),
					unit: '°' as const,
					isDifference: true
				}))
			)
		}
	];
	return finishGroups(groups, earlier, later);
}

export function advancedGroups(earlier: ComparedAnalysis, later: ComparedAnalysis, t: T): MeasurementGroup[] {
	const both = (f: (a: ComparedAnalysis) => number | null) => ({ earlier: f(earlier), later: f(later) });
	const stats = (key: 'headWitherStats' | 'headNoseStats', names: string[]) =>
		names.map((n) => ({
			label: t(`compare.labels.${n}`),
			...both((a) => field(a[key], n)),
			unit: '°' as const,
			decimals: 2,
			changeThreshold: 0
		}));
	const legs: [string, keyof ComparedAnalysis][] = [
		['analysis.leftFront', 'frontLeft'],
		['analysis.rightFront', 'frontRight'],
		['analysis.leftHind', 'hindLeft'],
		['analysis.rightHind', 'hindRight']
	];
	const groups: MeasurementGroup[] = [
		{
			id: 'recording',
			title: t('compare.recording'),
			rows: [
				{ label: t('compare.labels.fps'), ...both((a) => (a.fps ? Math.round(a.fps) : null)), unit: '', decimals: 0 }
			]
		},
		{
			id: 'headWither',
			title: t('analysisComponents.headWitherAngle.title'),
			rows: stats('headWitherStats', ['mean', 'median', 'stdDev', 'min', 'max'])
		},
		{
			id: 'rom',
			title: `${t('analysisDetails.tabs.legAngles')} · ${t('compare.labels.rom')}`,
			rows: legs.map(([key, leg]) => ({ label: t(key), ...both((a) => field(a[leg], 'rom')), unit: '°' as const }))
		},
		{
			id: 'gaitMetrics',
			title: t('compare.labels.gaitMetrics'),
			rows: ['rhythmRegularity', 'diagonalSyncRatio', 'lateralAsyncRatio'].map((n) => ({
				label: t(`compare.labels.${n}`),
				...both((a) => field(a.gaitMetrics, n)),
				unit: '' as const,
				decimals: 3
			}))
		},
		{
			id: 'jointStats',
			title: t('compare.labels.jointStatistics'),
			rows: JOINTS.flatMap((joint) =>
				(['left', 'right'] as const).map((side) => ({
					label: `${t(jointLabelKey(joint))} · ${t(`analysisComponents.fetlockComparison.${side}`)}`,
					...both((a) => {
						const m = a.joints.items.find((i) => i.joint === joint)?.metrics.range;
						return m ? m[side] : null;
					}),
					unit: '°' as const
				}))
			)
		},
		{
			id: 'headNose',
			title: t('compare.labels.headNoseAngle'),
			rows: stats('headNoseStats', ['mean', 'min', 'max', 'stdDev'])
		}
	];
	return finishGroups(groups, earlier, later);
}

export function severityText(severity: Sev | undefined): string {
	if (severity === 'severe') return 'text-red-600 dark:text-red-400';
	if (severity === 'moderate' || severity === 'mild') return 'text-orange-600 dark:text-orange-400';
	return 'text-green-600 dark:text-green-400';
}

// ---- over time ---------------------------------------------------------------------------

export const AREAS = ['headBobbing', 'legReach', 'joints'] as const;

/** The areas found in at least one analysis, and each analysis's severity there (or null). */
export function overTimeRows(
	all: ComparedAnalysis[]
): { area: (typeof AREAS)[number]; severities: (string | null)[] }[] {
	return AREAS.filter((area) => all.some((a) => a.insights.summary.areas.some((x) => x.area === area))).map((area) => ({
		area,
		severities: all.map((a) => a.insights.summary.areas.find((x) => x.area === area)?.severity ?? null)
	}));
}
