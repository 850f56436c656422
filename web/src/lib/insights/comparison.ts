// Two analyses of one horse set against each other in words: area by area,
// the trend over the whole set, one next step and remarks on reliability.
import { angleStats, anomalyAngleDifference, anomalySymmetryIndex, headWitherAngles } from './classifiers';
import { assessJoints, buildInsightInput, headWitherFinding, meanMaxAngle, type JointAssessment } from './engine';
import { buildInsightReport, type InsightReport, type SidedFinding } from './report';
import { isNum, isRecord, list, obj, passesOf, round1, type AnalysisView } from './result';

export type Trend = 'improved' | 'worsened' | 'mixed' | 'unchanged' | 'noData';
type Nested = { key: string };
export interface ComparisonLine {
	key: string;
	params?: Record<string, string | number | Nested>;
	severity?: 'none' | 'moderate' | 'severe';
}
export interface ComparisonSummary {
	trend: Trend;
	headline: ComparisonLine;
	areas: { area: 'headBobbing' | 'legReach'; trend: Trend; lines: ComparisonLine[] }[];
	period?: ComparisonLine;
	nextSteps: ComparisonLine[];
	notes: ComparisonLine[];
}

interface LegSummary {
	mean: number;
	rom: number;
	count: number;
}

export interface ComparedAnalysis {
	id: string;
	resultVersion: number;
	date: string;
	insights: InsightReport;
	hasWarning: boolean;
	lowQuality: boolean;
	gait?: string;
	direction?: string;
	fps?: number;
	anomalies: unknown[];
	qualityScores?: unknown;
	gaitMetrics?: unknown;
	headWitherStats: { mean: number; median: number; min: number; max: number; stdDev: number } | null;
	headWitherLeftMean: number | null;
	headWitherRightMean: number | null;
	headWitherAsymmetry: number | null;
	headWitherRangePct: number | null;
	headNoseStats?: { mean: number; min: number; max: number; stdDev: number };
	frontLeft?: LegSummary;
	frontRight?: LegSummary;
	hindLeft?: LegSummary;
	hindRight?: LegSummary;
	joints: JointAssessment;
	conditions: { surface: unknown; warmUp: unknown; shoeing: unknown; nerveBlock: unknown; flexionTest: unknown };
	videoUrl: string;
	videoLoading: boolean;
	videoError: string;
}

const COMPARE_RANK: Record<string, number> = { none: 0, mild: 1, moderate: 1, severe: 2 };
const cRank = (s: string | null | undefined) => COMPARE_RANK[s ?? ''] ?? 0;
const word = (s: string | null | undefined): 'none' | 'moderate' | 'severe' =>
	s === 'mild' || s === 'moderate' ? 'moderate' : s === 'severe' ? 'severe' : 'none';
const nested = (key: string): Nested => ({ key });
const C = 'compare.insights.';

/** The comparison's view: the document over the record, then the record's identity fields again. */
export function comparisonView(record: Record<string, unknown>, result: unknown): AnalysisView {
	const doc = obj(result);
	return {
		...record,
		...doc,
		createdAt: record.createdAt,
		direction: record.direction,
		gait: record.gait,
		status: record.status ? record.status : doc.status,
		analysisWarning: record.analysisWarning ? record.analysisWarning : doc.analysisWarning
	};
}

function legSummary(records: unknown): LegSummary | undefined {
	const values = list<unknown>(records)
		.filter(isRecord)
		.map((r) => r.maxAngle)
		.filter(isNum);
	if (!values.length) return undefined;
	return { mean: meanMaxAngle(records)!, rom: round1(Math.max(...values) - Math.min(...values)), count: values.length };
}

const r1 = (n: number | null | undefined) => (isNum(n) ? round1(n) : null);

export function buildComparedAnalysis(id: string, record: object, result: unknown): ComparedAnalysis {
	const rec = record as Record<string, unknown>;
	const doc = obj(result);
	const view = comparisonView(rec, result);
	const input = buildInsightInput(view, null);
	const finding = headWitherFinding(view);
	const witherAnomaly = list<unknown>(view.anomalies)
		.filter(isRecord)
		.find((a) => a.anomalyType === 'head_wither_angle_asymmetry');
	const details = witherAnomaly?.details;
	const series = headWitherAngles(undefined, undefined, doc.chartData, passesOf(doc));
	const statsSource = series.length
		? angleStats(series)
		: (obj(doc.chartData).headWitherStats ?? doc.headWitherStats ?? null);
	const noseAngles = list<unknown>(doc.headNoseAngles)
		.filter(isRecord)
		.map((p) => p.angle)
		.filter(isNum);
	let headNoseStats: ComparedAnalysis['headNoseStats'];
	if (noseAngles.length) {
		const m = noseAngles.reduce((a, b) => a + b, 0) / noseAngles.length;
		const sd = Math.sqrt(noseAngles.reduce((s, v) => s + (v - m) ** 2, 0) / noseAngles.length);
		headNoseStats = {
			mean: round1(m),
			min: round1(Math.min(...noseAngles)),
			max: round1(Math.max(...noseAngles)),
			stdDev: round1(sd)
		};
	}
	const scores = obj(view.qualityScores);
	const poor = (x: unknown) => obj(x).label === 'poor';
	const front = obj(doc.frontLegAngles);
	const rear = obj(doc.rearLegAngles);
	return {
		id,
		resultVersion: isNum(rec.resultVersion) ? rec.resultVersion : 0,
		date: String(rec.createdAt ?? ''),
		insights: buildInsightReport(input),
		hasWarning: input.hasWarning,
		lowQuality: poor(scores.videoQuality) || poor(scores.analysisQuality),
		gait: rec.gait as string | undefined,
		direction: rec.direction as string | undefined,
		fps: isNum(view.fps) ? view.fps : undefined,
		anomalies: list(view.anomalies),
		qualityScores: view.qualityScores,
		gaitMetrics: doc.gaitMetrics,
		headWitherStats: isRecord(statsSource) ? (statsSource as ComparedAnalysis['headWitherStats']) : null,
		headWitherLeftMean: r1(finding.leftStanceMean),
		headWitherRightMean: r1(finding.rightStanceMean),
		headWitherAsymmetry: r1(finding.angleDiff ?? anomalyAngleDifference(details)),
		headWitherRangePct: finding.rangePct ?? anomalySymmetryIndex(details),
		headNoseStats,
		frontLeft: legSummary(front.leftFrontFoot),
		frontRight: legSummary(front.rightFrontFoot),
		hindLeft: legSummary(rear.leftHindFoot),
		hindRight: legSummary(rear.rightHindFoot),
		joints: assessJoints(view),
		conditions: {
			surface: rec.surface ?? null,
			warmUp: rec.warmUp ?? null,
			shoeing: rec.shoeing ?? null,
			nerveBlock: rec.nerveBlock ?? null,
			flexionTest: rec.flexionTest ?? null
		},
		videoUrl: '',
		videoLoading: false,
		videoError: ''
	};
}

function legLabel(side: string | null | undefined, pair: 'front' | 'hind'): Nested {
	if (side === 'left' || side === 'right')
		return nested(`analysisDetails.insights.legs.${side}${pair === 'front' ? 'Front' : 'Hind'}`);
	return nested(`${C}pairLegs.${pair}`);
}

export function compareFinding(
	subject: 'head' | 'pelvis' | 'reachFront' | 'reachHind',
	pair: 'front' | 'hind',
	before: SidedFinding | null | undefined,
	after: SidedFinding | null | undefined
): { trend: Trend; line: ComparisonLine; sideChanged: boolean } {
	const base = { subject: nested(`${C}subjects.${subject}`) };
	const lineOf = (
		key: string,
		params: Record<string, string | number | Nested> = {},
		severity?: ComparisonLine['severity']
	) => ({
		key: `${C}finding.${key}`,
		params: { ...base, ...params },
		...(severity ? { severity } : {})
	});
	if (!before || !after) return { trend: 'noData', line: lineOf('noData'), sideChanged: false };
	const b = cRank(before.severity);
	const a = cRank(after.severity);
	const sev = word(after.severity);
	if (b === 0 && a === 0) return { trend: 'unchanged', line: lineOf('stillNone', {}, 'none'), sideChanged: false };
	if (b === 0)
		return {
			trend: 'worsened',
			line: lineOf('appeared', { level: nested(`${C}levels.${sev}`), leg: legLabel(after.side, pair) }, sev),
			sideChanged: false
		};
	if (a === 0)
		return {
			trend: 'improved',
			line: lineOf('resolved', { leg: legLabel(before.side, pair) }, 'none'),
			sideChanged: false
		};
	if (before.side && after.side && before.side !== after.side)
		return {
			trend: 'mixed',
			line: lineOf(
				'sideChanged',
				{
					previousLeg: legLabel(before.side, pair),
					leg: legLabel(after.side, pair),
					level: nested(`${C}grades.${sev}`)
				},
				sev
			),
			sideChanged: true
		};
	const leg = legLabel(after.side ?? before.side, pair);
	if (a === b)
		return {
			trend: 'unchanged',
			line: lineOf('unchanged', { level: nested(`${C}levels.${sev}`), leg }, sev),
			sideChanged: false
		};
	const grades = { leg, from: nested(`${C}grades.${word(before.severity)}`), to: nested(`${C}grades.${sev}`) };
	return a < b
		? { trend: 'improved', line: lineOf('decreased', grades, sev), sideChanged: false }
		: { trend: 'worsened', line: lineOf('increased', grades, sev), sideChanged: false };
}

export function combineTrends(trends: readonly Trend[]): Trend {
	const known = trends.filter((t) => t !== 'noData');
	if (!known.length) return 'noData';
	if (known.includes('mixed') || (known.includes('improved') && known.includes('worsened'))) return 'mixed';
	if (known.includes('improved')) return 'improved';
	if (known.includes('worsened')) return 'worsened';
	return 'unchanged';
}

export function compareAnalyses(
	all: readonly ComparedAnalysis[],
	previous: ComparedAnalysis,
	current: ComparedAnalysis,
	options: { horseName?: string | null; formatDate: (date: string) => string }
): ComparisonSummary {
	const trimmed = (options.horseName ?? '').trim();
	const name: string | Nested = trimmed || nested('analysisDetails.insights.yourHorse');
	const head = compareFinding(
		'head',
		'front',
		previous.insights.findings.head.front,
		current.insights.findings.head.front
	);
	const pelvis = compareFinding(
		'pelvis',
		'hind',
		previous.insights.findings.head.hind,
		current.insights.findings.head.hind
	);
	const reachFront = compareFinding(
		'reachFront',
		'front',
		previous.insights.findings.reach.front,
		current.insights.findings.reach.front
	);
	const reachHind = compareFinding(
		'reachHind',
		'hind',
		previous.insights.findings.reach.hind,
		current.insights.findings.reach.hind
	);
	const areas: ComparisonSummary['areas'] = [
		{ area: 'headBobbing', trend: combineTrends([head.trend, pelvis.trend]), lines: [head.line, pelvis.line] },
		{
			area: 'legReach',
			trend: combineTrends([reachFront.trend, reachHind.trend]),
			lines: [reachFront.line, reachHind.line]
		}
	];
	const trend = combineTrends(areas.map((a) => a.trend));
	const summary: ComparisonSummary = {
		trend,
		headline: { key: `${C}headline.${trend}`, params: { name, date: options.formatDate(previous.date) } },
		areas,
		nextSteps: [],
		notes: []
	};
	if (all.length >= 3) {
		const f = all[0].insights.summary.severity;
		const l = all[all.length - 1].insights.summary.severity;
		const direction = cRank(l) < cRank(f) ? 'improved' : cRank(l) > cRank(f) ? 'worsened' : 'unchanged';
		summary.period = {
			key: `${C}period.${direction}`,
			params: {
				count: all.length,
				date: options.formatDate(all[0].date),
				from: nested(`${C}overall.${word(f)}`),
				to: nested(`${C}overall.${word(l)}`)
			}
		};
	}
	const s = current.insights.summary.severity;
	if (s === 'severe' && trend !== 'improved') summary.nextSteps.push({ key: `${C}nextSteps.vet`, params: { name } });
	else if (trend === 'improved') summary.nextSteps.push({ key: `${C}nextSteps.confirm` });
	else if (trend === 'worsened' || trend === 'mixed' || cRank(s) === 1)
		summary.nextSteps.push({ key: 'analysisDetails.insights.nextSteps.rescan' });
	else summary.nextSteps.push({ key: 'analysisDetails.insights.nextSteps.monitor' });

	const apart = Math.abs(Date.parse(current.date) - Date.parse(previous.date));
	if (Number.isFinite(apart) && apart < 86_400_000) summary.notes.push({ key: `${C}notes.sameDay` });
	if (previous.hasWarning || previous.lowQuality || current.hasWarning || current.lowQuality)
		summary.notes.push({ key: `${C}notes.lessReliable` });
	if ([head, pelvis, reachFront, reachHind].some((c) => c.sideChanged))
		summary.notes.push({ key: `${C}notes.sideChanged` });
	return summary;
}

/** A comparison line as text: nested lines looked up, the first letter upper-cased. */
export function comparisonText(
	line: ComparisonLine,
	t: (key: string, params?: Record<string, unknown>) => string,
	locale?: string
): string {
	const params: Record<string, unknown> = {};
	for (const [k, v] of Object.entries(line.params ?? {})) params[k] = isRecord(v) ? t((v as Nested).key) : v;
	const text = t(line.key, params);
	return text ? text.charAt(0).toLocaleUpperCase(locale) + text.slice(1) : text;
}
