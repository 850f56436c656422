// Numbers of the left-right cards: the threshold bar's segments and marker,
// the vertical card's shown metric, and the per-foot opening statistics. The
// judgements themselves come from the insight engine.
import {
	assessFrontHead,
	assessHeadVertical,
	assessPelvis,
	croupImpactThresholds,
	croupPushOffThresholds,
	headImpactThresholds,
	headPushOffThresholds,
	isNum,
	isRecord,
	list,
	obj,
	round1,
	type AnalysisView,
	type Severity,
	type Side,
	type Triple,
	type VerticalAsymmetry
} from '$lib/insights';

export interface BarSegment {
	from: number;
	to: number;
	color: 'green' | 'orange' | 'red';
	opacity: number;
}

export interface ThresholdBar {
	scaleMax: number;
	segments: BarSegment[];
	/** The marker's position, percent of the track. */
	marker: number;
}

const pct = (v: number, max: number) => Math.min(100, Math.max(0, (v / max) * 100));

/** Green to a, orange to b and to c, red beyond, on a scale to max(1.35c, 1.1 × difference). */
export function thresholdBar(difference: number, [a, b, c]: Triple): ThresholdBar {
	const d = Math.abs(difference);
	const scaleMax = Math.max(1.35 * c, 1.1 * d);
	return {
		scaleMax,
		segments: [
			{ from: 0, to: pct(a, scaleMax), color: 'green', opacity: 0.7 },
			{ from: pct(a, scaleMax), to: pct(b, scaleMax), color: 'orange', opacity: 0.8 },
			{ from: pct(b, scaleMax), to: pct(c, scaleMax), color: 'orange', opacity: 0.8 },
			{ from: pct(c, scaleMax), to: 100, color: 'red', opacity: 0.8 }
		],
		marker: pct(d, scaleMax)
	};
}

const triple = (table: { walk: Triple; trot: Triple }, gait: unknown): Triple =>
	String(gait ?? '').toLowerCase() === 'trot' ? table.trot : table.walk;

export interface VerticalCardModel {
	prefix: string;
	status: Severity;
	side: Side | null;
	cappedNoteKey: string | null;
	metric: {
		labelKey: string;
		left: number;
		right: number;
		difference: number;
		severity: Severity;
		side: Side | null;
		strideNote: boolean;
	};
	bars: { moment: 'impact' | 'pushOff'; labelKey: string; difference: number; bar: ThresholdBar }[];
}

/** What the head or pelvis card shows, from the engine's assessment; null without one. */
export function verticalCardModel(view: AnalysisView | null | undefined, kind: string): VerticalCardModel | null {
	const head = kind === 'head';
	const prefix = head ? 'analysisComponents.headVertical' : 'analysisComponents.pelvisDrop';
	const a: VerticalAsymmetry | null = head ? assessHeadVertical(view ?? {}) : assessPelvis(view ?? {});
	if (!a) return null;
	const v = head ? assessFrontHead(view ?? {}) : null;
	const status: Severity = head ? v!.verticalCounted : (a.overall ?? 'none');
	const push = a.pushOff && a.overallFrom === 'pushOff' ? a.pushOff : null;
	const metric = push
		? {
				labelKey: `${prefix}.pushOff`,
				left: push.leftRise,
				right: push.rightRise,
				difference: push.difference,
				severity: a.pushOffCounted,
				side: push.risesLessSide,
				strideNote: false
			}
		: {
				labelKey: `${prefix}.impact`,
				left: a.leftDrop,
				right: a.rightDrop,
				difference: a.difference,
				severity: a.severity,
				side: a.dropsLessSide,
				strideNote: a.strideByStride
			};
	const gait = view?.gait;
	const bars: VerticalCardModel['bars'] = [
		{
			moment: 'impact',
			labelKey: `${prefix}.impact`,
			difference: a.difference,
			bar: thresholdBar(a.difference, triple(head ? headImpactThresholds : croupImpactThresholds, gait))
		}
	];
	if (a.pushOff)
		bars.push({
			moment: 'pushOff',
			labelKey: `${prefix}.pushOff`,
			difference: a.pushOff.difference,
			bar: thresholdBar(a.pushOff.difference, triple(head ? headPushOffThresholds : croupPushOffThresholds, gait))
		});
	const capped = head ? v!.verticalCapped : a.pushOffCapped;
	return {
		prefix,
		status,
		side: a.overallSide,
		cappedNoteKey: capped ? (head ? `${prefix}.aloneCapped` : 'analysisComponents.pelvisDrop.pushOffCapped') : null,
		metric,
		bars
	};
}

export interface FootAngles {
	mean: number;
	rom: number;
	count: number;
}

/** Mean, range and count of a foot's step openings; null without steps. */
export function footAngles(steps: unknown): FootAngles | null {
	const values = list<unknown>(steps)
		.filter(isRecord)
		.map((s) => s.maxAngle)
		.filter(isNum);
	if (!values.length) return null;
	const max = Math.max(...values);
	const min = Math.min(...values);
	return {
		mean: round1(values.reduce((a, b) => a + b, 0) / values.length),
		rom: round1(max - min),
		count: values.length
	};
}

export const pairDifference = (left: number | null | undefined, right: number | null | undefined): number | null =>
	isNum(left) && isNum(right) ? round1(Math.abs(left - right)) : null;

export interface AnglePairTable {
	pair: 'front' | 'hind';
	left: FootAngles | null;
	right: FootAngles | null;
	difference: number | null;
	highlighted: boolean;
	marked: boolean;
}

/** Both pairs' tables; a pair is marked by its server anomaly or by a difference above 1°. */
export function angleMeanTables(view: AnalysisView | null | undefined): AnglePairTable[] {
	const front = obj(view?.frontLegAngles);
	const rear = obj(view?.rearLegAngles);
	const types = new Set(
		list<unknown>(view?.anomalies)
			.filter(isRecord)
			.map((a) => a.anomalyType)
	);
	const make = (pair: 'front' | 'hind', l: unknown, r: unknown, anomaly: string): AnglePairTable => {
		const left = footAngles(l);
		const right = footAngles(r);
		const difference = pairDifference(left?.mean, right?.mean);
		const highlighted = difference !== null && difference > 1;
		return { pair, left, right, difference, highlighted, marked: types.has(anomaly) || highlighted };
	};
	return [
		make('front', front.leftFrontFoot, front.rightFrontFoot, 'front_leg_angle_asymmetry'),
		make('hind', rear.leftHindFoot, rear.rightHindFoot, 'rear_leg_angle_asymmetry')
	];
}
