// The insight report: what the result page, the comparison and the shared
// viewer say about the horse, as catalogue references with parameters (no
// finished text), chosen deterministically per analysis.
import { anomalyAngleDifference, anomalySymmetryIndex } from './classifiers';
import type { JointMetricName } from './calibration';
import {
	assessLimbSwing,
	assessReachPair,
	historyDates,
	jointVerdict,
	maxSeverity,
	type InsightInput,
	type JointItem,
	type Pair,
	type ReachPairAssessment
} from './engine';
import { isNum, isRecord, list, mean, obj, round1, type LegKey, type Side } from './result';

const P = 'analysisDetails.insights.';
export type ReportSeverity = 'none' | 'moderate' | 'severe';
/** `decimal`: a measured value written with `digits` decimals in the reader's language. */
export type LineParam =
	string | number | { key: string } | { keys: string[] } | { dates: string[] } | { decimal: number; digits: number };

export interface InsightLine {
	key: string;
	params?: Record<string, LineParam>;
	severity?: ReportSeverity;
	detail?: boolean;
	neutral?: boolean;
}
export interface InsightArea {
	area: 'headBobbing' | 'legReach' | 'joints';
	severity: ReportSeverity;
	neutral?: boolean;
	tab: 'head-bobbing' | 'leg-angles' | 'angles-per-time';
	lines: InsightLine[];
}
export interface InsightSection {
	severity: ReportSeverity;
	intro: InsightLine;
	lines: InsightLine[];
	notes: InsightLine[];
	curiosity: InsightLine;
}
export interface SidedFinding {
	severity: ReportSeverity;
	side: Side | null;
}
export interface InsightReport {
	summary: { severity: ReportSeverity; areas: InsightArea[]; nextSteps: InsightLine[]; notes: InsightLine[] };
	sections: { headBobbing: InsightSection; legReach: InsightSection; joints: InsightSection };
	findings: {
		head: { front: SidedFinding; hind: SidedFinding };
		reach: { front: SidedFinding | null; hind: SidedFinding | null };
	};
}

/** A stable choice per text: h = h × 31 + code unit, modulo 2³². */
export function pickVariant<T>(text: string, variants: readonly T[]): T {
	let h = 0;
	for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
	return variants[h % variants.length];
}

export function normaliseForReport(severity: string | null | undefined): ReportSeverity {
	if (severity === 'mild' || severity === 'moderate') return 'moderate';
	return severity === 'severe' ? 'severe' : 'none';
}

const line = (key: string, params?: Record<string, LineParam>, extra: Partial<InsightLine> = {}): InsightLine => ({
	key: P + key,
	...(params ? { params } : {}),
	...extra
});
const ref = (key: string) => ({ key: P + key });
const legRef = (leg: LegKey) => ref(`legs.${leg}`);
const legOf = (pair: Pair, side: Side): LegKey => `${side}${pair === 'front' ? 'Front' : 'Hind'}` as LegKey;
const fixed1 = (n: number): LineParam => ({ decimal: round1(n), digits: 1 });
const maxOf = (...s: ReportSeverity[]) => maxSeverity(...s);

interface PairValues {
	left: number;
	right: number;
	diff: number;
	severity: ReportSeverity;
	side: Side | null;
	assessment: ReachPairAssessment;
}

function pairValues(input: InsightInput, pair: Pair): PairValues | null {
	const view = input.analysis;
	const assessment = assessReachPair(view, pair);
	const swing = assessLimbSwing(view)?.[pair] ?? null;
	let values: { left: number; right: number; diff: number } | null = null;
	if (swing) values = { left: round1(swing.left), right: round1(swing.right), diff: swing.diff };
	else {
		const angles = obj(pair === 'front' ? view.frontLegAngles : view.rearLegAngles);
		const m = (key: string) =>
			mean(
				list<unknown>(angles[key])
					.filter(isRecord)
					.map((r) => r.maxAngle)
					.filter(isNum)
			);
		const l = m(pair === 'front' ? 'leftFrontFoot' : 'leftHindFoot');
		const r = m(pair === 'front' ? 'rightFrontFoot' : 'rightHindFoot');
		if (l !== null && r !== null) values = { left: round1(l), right: round1(r), diff: round1(Math.abs(l - r)) };
	}
	if (!values) return null;
	return { ...values, severity: normaliseForReport(assessment.severity), side: assessment.side, assessment };
}

export function buildInsightReport(input: InsightInput): InsightReport {
	const view = input.analysis ?? {};
	const id = String(view.analysisId ?? '');
	const gait = typeof view.gait === 'string' ? view.gait.toLowerCase() : '';
	const trimmed = typeof input.horseName === 'string' ? input.horseName.trim() : '';
	const name: LineParam = trimmed ? trimmed : ref('yourHorse');
	const history = historyDates(view);

	// 1. front finding
	let front: SidedFinding = { severity: 'none', side: null };
	let frontMeasure: InsightLine | null = null;
	const measureLine = (diff: number | null, left: unknown, right: unknown, pct: number | null): InsightLine | null => {
		if (diff === null)
			return pct === null ? null : line('head.frontValuePct', { si: Math.round(pct) }, { detail: true });
		if (isNum(left) && isNum(right))
			return line(
				'head.frontValue',
				{ diff: fixed1(diff), leftValue: fixed1(left), rightValue: fixed1(right) },
				{ detail: true }
			);
		return line('head.frontDifference', { diff: fixed1(diff) }, { detail: true });
	};
	const fh = input.frontHead;
	if (fh?.measured) {
		front = { severity: normaliseForReport(fh.severity), side: fh.side };
		const a = fh.angle;
		if (a && a.severity !== 'none')
			frontMeasure = measureLine(a.angleDiff, a.leftStanceMean, a.rightStanceMean, a.rangePct);
	} else {
		const anomaly = list<unknown>(view.anomalies)
			.filter(isRecord)
			.find((x) =>
				String(x.anomalyType ?? '')
					.toLowerCase()
					.includes('head_wither')
			);
		if (anomaly) {
			const leg = String(anomaly.affectedLeg ?? '').toLowerCase();
			front = {
				severity: normaliseForReport(anomaly.severity as string),
				side: leg.startsWith('left') ? 'left' : leg.startsWith('right') ? 'right' : null
			};
			const d = obj(anomaly.details);
			frontMeasure = measureLine(anomalyAngleDifference(d), d.meanLeftAngle, d.meanRightAngle, anomalySymmetryIndex(d));
		}
	}

	// 2. hind finding
	const pelvis = input.pelvis;
	let hind: SidedFinding = { severity: 'none', side: null };
	let hindSi: number | null = null;
	if (pelvis && pelvis.overall !== 'none') {
		hind = { severity: normaliseForReport(pelvis.overall), side: pelvis.overallSide };
		const diff = pelvis.overallFrom === 'impact' ? pelvis.difference : pelvis.pushOff?.difference;
		hindSi = isNum(diff) ? Math.round(diff) : null;
	}

	// 3. reach
	const pairs = { front: pairValues(input, 'front'), hind: pairValues(input, 'hind') };

	// 4. joints
	const joints = input.joints ?? { items: [], anyBeyond: false, reliable: false };
	const verdict = jointVerdict(view, joints);
	const jointSection: ReportSeverity = verdict === 'red' ? 'severe' : verdict === 'orange' ? 'moderate' : 'none';
	const jointSummary: ReportSeverity = verdict === 'red' ? 'severe' : 'none';
	const ratio = (item: JointItem) => {
		const m = item.metrics[item.beyond!]!;
		return Math.abs(m.diff) / m.usualRange;
	};
	const flagged = joints.items
		.map((item, order) => ({ item, order }))
		.filter(({ item }) => item.beyond)
		.sort((a, b) => ratio(b.item) - ratio(a.item) || a.order - b.order)
		.map(({ item }) => item);

	// 5. areas
	const headArea = maxOf(front.severity, hind.severity);
	const reachArea = maxOf(pairs.front?.severity ?? 'none', pairs.hind?.severity ?? 'none');
	const summarySeverity = maxOf(headArea, reachArea, jointSummary);

	// 6. notes
	const notes: InsightLine[] = [];
	if (input.lowQuality) notes.push(line(input.hasWarning ? 'notes.qualityFewStrides' : 'notes.quality'));
	else if (input.hasWarning) notes.push(line('notes.fewStrides'));
	if (gait && gait !== 'walk' && gait !== 'trot')
		notes.push(line(gait === 'unknown' ? 'notes.gait.unknown' : 'notes.gait.other'));

	const historyLines = (...keys: ('head' | 'pelvis' | 'reachFront' | 'reachHind')[]) =>
		keys
			.filter((k) => history[k].length)
			.map((k) => line(`report.history${k.charAt(0).toUpperCase()}${k.slice(1)}`, { dates: { dates: history[k] } }));
	const areaKeys = (candidates: [string, ReportSeverity][]) =>
		candidates.filter(([, s]) => s !== 'none').map(([a]) => P + `areas.${a}`);

	// 7. head and pelvis section
	const headLines: InsightLine[] = [];
	if (front.severity === 'none') headLines.push(line('head.frontSound', { name }, { severity: 'none' }));
	else if (front.side)
		headLines.push(
			line(
				`head.front.${front.severity}`,
				{ name, leg: legRef(legOf('front', front.side)) },
				{ severity: front.severity }
			)
		);
	else headLines.push(line('head.frontNoSide', { name }, { severity: front.severity }));
	if (front.severity !== 'none' && frontMeasure) headLines.push(frontMeasure);
	const vertical = fh?.vertical ?? null;
	if (vertical) {
		const angleSeverity = fh!.angle?.severity ?? 'none';
		const angleSide: Side | null = fh!.angle?.leftFrontAffected
			? 'left'
			: fh!.angle?.rightFrontAffected
				? 'right'
				: null;
		if (vertical.overall !== 'none' && vertical.overallSide) {
			const key =
				angleSeverity === 'none'
					? 'head.verticalOnly'
					: angleSide === vertical.overallSide
						? 'head.verticalAgrees'
						: 'head.verticalOther';
			headLines.push(line(key, { leg: legRef(legOf('front', vertical.overallSide)) }, { detail: true }));
		} else if (angleSeverity !== 'none') headLines.push(line('head.verticalEven', undefined, { detail: true }));
	}
	if (hind.severity === 'none') headLines.push(line('head.hindSound', undefined, { severity: 'none' }));
	else {
		headLines.push(
			line(`head.hind.${hind.severity}`, hind.side ? { leg: legRef(legOf('hind', hind.side)) } : undefined, {
				severity: hind.severity
			})
		);
		if (hindSi !== null) headLines.push(line('head.hindValue', { si: hindSi }, { detail: true }));
		const impact = pelvis!.severity !== 'none';
		const push = (pelvis!.pushOff?.severity ?? 'none') !== 'none';
		if (impact && push) headLines.push(line('head.hindBoth', undefined, { detail: true }));
		else if (push) headLines.push(line('head.hindPushOff', undefined, { detail: true }));
		else if (impact) headLines.push(line('head.hindImpact', undefined, { detail: true }));
		headLines.push(line('head.hindConfirm', { name }, { detail: true }));
		if (gait !== 'trot') headLines.push(line('head.hindWalk', { name }, { detail: true }));
	}
	if (front.side && hind.side && front.severity !== 'none' && hind.severity !== 'none')
		headLines.push(
			line(front.side === hind.side ? 'compensation.sameSide' : 'compensation.diagonal', {
				front: legRef(legOf('front', front.side)),
				hind: legRef(legOf('hind', hind.side))
			})
		);
	if (headArea === 'none') {
		const others = areaKeys([
			['legReach', reachArea],
			['joints', jointSummary]
		]);
		headLines.push(
			others.length ? line('cross.headEvenOtherUneven', { areas: { keys: others } }) : line('cross.sectionEven')
		);
	}
	headLines.push(...historyLines('head', 'pelvis'));

	// 8. leg reach section
	const reachLines: InsightLine[] = [];
	for (const pair of ['front', 'hind'] as const) {
		const v = pairs[pair];
		if (!v) continue;
		const a = v.assessment;
		const leftLeg = legRef(legOf(pair, 'left'));
		const rightLeg = legRef(legOf(pair, 'right'));
		if (v.severity === 'none' || !v.side) {
			reachLines.push(line(pair === 'front' ? 'reach.frontEven' : 'reach.hindEven', undefined, { severity: 'none' }));
		} else if (a.swing && a.swing.severity === 'none' && a.openingCounted !== 'none' && a.opening?.side) {
			const sev = normaliseForReport(a.openingCounted);
			const side = a.opening.side;
			reachLines.push(
				line(
					`reach.uneven.${sev}`,
					{
						leg: legRef(legOf(pair, side)),
						other: legRef(legOf(pair, side === 'left' ? 'right' : 'left')),
						diff: a.opening.diff
					},
					{ severity: sev }
				),
				line(
					'reach.values',
					{ left: leftLeg, right: rightLeg, leftValue: a.opening.left, rightValue: a.opening.right },
					{ detail: true }
				)
			);
		} else if (a.swing) {
			reachLines.push(
				line(
					`reach.swing.${pair}.${v.severity}`,
					{ leg: legRef(legOf(pair, v.side)), diff: v.diff },
					{ severity: v.severity }
				),
				line(
					pair === 'front' ? 'reach.swing.frontValues' : 'reach.swing.hindValues',
					{ leftValue: v.left, rightValue: v.right },
					{ detail: true }
				)
			);
			if (pair === 'hind' && gait === 'trot')
				reachLines.push(line('reach.swing.hindTrot', undefined, { detail: true }));
			if (a.conflicting && a.opening?.side)
				reachLines.push(
					line(
						'reach.openingOther',
						{ leg: legRef(legOf(pair, a.opening.side)), diff: a.opening.diff },
						{ detail: true }
					)
				);
		} else {
			reachLines.push(
				line(
					`reach.uneven.${v.severity}`,
					{
						leg: legRef(legOf(pair, v.side)),
						other: legRef(legOf(pair, v.side === 'left' ? 'right' : 'left')),
						diff: v.diff ?? 0
					},
					{ severity: v.severity }
				),
				line(
					'reach.values',
					{ left: leftLeg, right: rightLeg, leftValue: v.left ?? 0, rightValue: v.right ?? 0 },
					{ detail: true }
				)
			);
		}
	}
	if (!pairs.front && !pairs.hind) reachLines.push(line('reach.noData'));
	else if (reachArea === 'none' && headArea === 'none') {
		const others = areaKeys([
			['headBobbing', headArea],
			['joints', jointSummary]
		]);
		reachLines.push(others.length ? line('cross.otherUneven', { areas: { keys: others } }) : line('cross.sectionEven'));
	} else if (reachArea === 'none') reachLines.push(line('cross.reachEvenHeadUneven'));
	else if (headArea === 'none') reachLines.push(line('cross.reachUnevenHeadEven'));
	reachLines.push(...historyLines('reachFront', 'reachHind'));

	// 9. joints section
	const jointLines: InsightLine[] = [];
	if (!joints.items.length) jointLines.push(line('joints.noData'));
	else {
		jointLines.push(
			line('joints.measured', { name }, verdict === 'grey' ? { neutral: true } : { severity: jointSection })
		);
		jointLines.push(line('joints.colours', undefined, { detail: true }));
		if (!flagged.length) jointLines.push(line('joints.allUsual'));
		for (const item of flagged.slice(0, 3)) {
			const metric = item.beyond as JointMetricName;
			const m = item.metrics[metric]!;
			const fetlock = item.joint.endsWith('Fetlock');
			const kind =
				metric === 'open'
					? fetlock
						? 'fetlockDrop'
						: 'opensLess'
					: metric === 'closed'
						? fetlock
							? 'fetlockLift'
							: 'foldsLess'
						: 'rangeLess';
			jointLines.push(
				line(`joints.${kind}`, {
					joint: ref(`joints.subjects.${m.side}.${item.joint}`),
					diff: round1(Math.abs(m.diff)),
					left: m.left,
					right: m.right
				})
			);
			const dates = history.joint(item.joint, metric, m.side);
			const range = Math.round(m.usualRange);
			jointLines.push(
				dates.length
					? line('joints.seenBefore', { range, dates: { dates } }, { detail: true })
					: line('joints.beyondUsual', { range, name }, { detail: true })
			);
		}
	}
	const jointNotes = [...notes, ...(joints.reliable ? [] : [line('notes.oneDirection')])];

	// 10. summary areas
	const areas: InsightArea[] = [];
	const headLegs: { leg: LegKey; severity: ReportSeverity }[] = [];
	if (front.severity !== 'none' && front.side)
		headLegs.push({ leg: legOf('front', front.side), severity: front.severity });
	if (fh?.conflicting && fh.vertical?.overallSide)
		headLegs.push({ leg: legOf('front', fh.vertical.overallSide), severity: normaliseForReport(fh.verticalCounted) });
	if (hind.severity !== 'none' && hind.side) headLegs.push({ leg: legOf('hind', hind.side), severity: hind.severity });
	const headAreaLines: InsightLine[] = [];
	if (headArea === 'none') headAreaLines.push(line('report.headNone', undefined, { severity: 'none' }));
	else if (headLegs.length === 2 && headLegs[0].severity === headLegs[1].severity)
		headAreaLines.push(
			line(
				`report.headLegs.${headArea}`,
				{ name, legs: { keys: headLegs.map((l) => P + `legs.${l.leg}`) } },
				{ severity: headArea }
			)
		);
	else if (headLegs.length)
		for (const l of headLegs)
			headAreaLines.push(line(`report.headLeg.${l.severity}`, { name, leg: legRef(l.leg) }, { severity: l.severity }));
	else headAreaLines.push(line('report.headGeneric', { name }, { severity: headArea }));
	headAreaLines.push(...historyLines('head', 'pelvis'));
	areas.push({ area: 'headBobbing', tab: 'head-bobbing', severity: headArea, lines: headAreaLines });

	const uneven = (['front', 'hind'] as const).filter((p) => (pairs[p]?.severity ?? 'none') !== 'none');
	const reachAreaLines: InsightLine[] = [];
	if (!uneven.length)
		reachAreaLines.push(
			!pairs.front && !pairs.hind
				? line('report.reachNoData')
				: line('report.reachNone', undefined, { severity: 'none' })
		);
	else if (uneven.length === 2 && pairs.front!.severity === pairs.hind!.severity)
		reachAreaLines.push(
			line(`report.reach.${pairs.front!.severity}`, { pairs: ref('pairs.both') }, { severity: pairs.front!.severity })
		);
	else
		for (const p of uneven)
			reachAreaLines.push(
				line(`report.reach.${pairs[p]!.severity}`, { pairs: ref(`pairs.${p}`) }, { severity: pairs[p]!.severity })
			);
	reachAreaLines.push(...historyLines('reachFront', 'reachHind'));
	areas.push({ area: 'legReach', tab: 'leg-angles', severity: reachArea, lines: reachAreaLines });

	if (joints.items.length) {
		const allDates = history.allJointDates();
		const jointAreaLines: InsightLine[] = [];
		if (verdict === 'red' && allDates.length)
			jointAreaLines.push(line('report.jointsRepeat', { name, dates: { dates: allDates } }, { severity: 'severe' }));
		else if (flagged.length) jointAreaLines.push(line('report.jointsBeyond', { name }));
		else jointAreaLines.push(line('report.jointsUsual'));
		if (verdict === 'grey') jointAreaLines.push(line('report.jointsNeutral'));
		areas.push({
			area: 'joints',
			tab: 'angles-per-time',
			severity: jointSection,
			...(verdict === 'grey' ? { neutral: true } : {}),
			lines: jointAreaLines
		});
	}

	// 11. next steps
	const nextSteps: InsightLine[] = [];
	if (summarySeverity === 'severe')
		nextSteps.push(
			line(pickVariant(`${id}:vet`, ['nextSteps.vet', 'nextSteps.vetTwo', 'nextSteps.vetThree']), { name })
		);
	else if (summarySeverity === 'moderate') nextSteps.push(line('nextSteps.rescan'));
	const c = 'nextSteps.conditions.';
	if (view.warmUp === 'cold') nextSteps.push(line(`${c}alsoWarm`, { name }));
	if (view.warmUp === 'warm') nextSteps.push(line(`${c}alsoCold`, { name }));
	if (view.surface === 'soft') nextSteps.push(line(`${c}alsoHard`));
	if (view.surface === 'hard') nextSteps.push(line(`${c}alsoSoft`));
	if (view.nerveBlock) nextSteps.push(line(`${c}afterBlock`));
	if (view.flexionTest) nextSteps.push(line(`${c}afterFlexion`));
	if (view.shoeing === 'fresh') nextSteps.push(line(`${c}shoeingFresh`, { name }));
	if (view.shoeing === 'due') nextSteps.push(line(`${c}shoeingDue`, { name }));
	if (!view.surface && !view.warmUp)
		nextSteps.push(summarySeverity === 'none' ? line(`${c}allGood`, { name }) : line(`${c}add`));
	nextSteps.push(
		summarySeverity !== 'none' || jointSection !== 'none'
			? line('nextSteps.repeatFindings', { name })
			: line('nextSteps.repeatEven', { name })
	);

	// 13. sections and findings
	const curiosity = (area: InsightArea['area']) =>
		line(`curiosity.${area}.${pickVariant(`${id}:${area}`, ['one', 'two', 'three'])}`);
	return {
		summary: { severity: summarySeverity, areas, nextSteps, notes },
		sections: {
			headBobbing: {
				severity: headArea,
				intro: line('head.intro'),
				lines: headLines,
				notes,
				curiosity: curiosity('headBobbing')
			},
			legReach: {
				severity: reachArea,
				intro: line('reach.intro'),
				lines: reachLines,
				notes,
				curiosity: curiosity('legReach')
			},
			joints: {
				severity: jointSection,
				intro: line('joints.intro'),
				lines: jointLines,
				notes: jointNotes,
				curiosity: curiosity('joints')
			}
		},
		findings: {
			head: { front, hind },
			reach: {
				front: pairs.front ? { severity: pairs.front.severity, side: pairs.front.side } : null,
				hind: pairs.hind ? { severity: pairs.hind.severity, side: pairs.hind.side } : null
			}
		}
	};
}
