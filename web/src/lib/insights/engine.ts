// The insight engine: gait measurements with a severity and a side from one
// analysis view. Pure and synchronous; a measurement without data is null or
// "none", never an exception.
import {
	assessHeadWither,
	croupImpactSeverity,
	croupPushOffSeverity,
	headImpactSeverity,
	headPushOffSeverity,
	legAngleSeverity,
	type Severity
} from './classifiers';
import {
	calibrationEntry,
	JOINTS,
	METRICS,
	selectCalibrationRule,
	type JointMetricName,
	type JointName
} from './calibration';
import {
	bodyPart,
	chartSeries,
	findingsOf,
	isNum,
	isRecord,
	list,
	mean,
	median,
	obj,
	passesOf,
	phasesOf,
	round1,
	type AnalysisView,
	type LegKey,
	type Pass,
	type Side
} from './result';

const RANK: Record<string, number> = { none: 0, mild: 1, moderate: 2, severe: 3 };
export const rank = (s: string | null | undefined) => RANK[s ?? ''] ?? 0;
/** The highest; the earliest of equal rank. */
export function maxSeverity<T extends string>(...severities: T[]): T {
	return severities.reduce((best, s) => (rank(s) > rank(best) ? s : best));
}

type Classifier = (value: unknown, gait?: string | null) => 'none' | 'moderate' | 'severe';

export interface VerticalProfile {
	chartKey: string;
	part: string;
	leftFoot: string;
	rightFoot: string;
	impact: Classifier;
	pushOff: Classifier;
	strideByStride: boolean;
	pushOffAloneMax: Severity | null;
}

export const headProfile: VerticalProfile = {
	chartKey: 'headBobbingY',
	part: 'head',
	leftFoot: 'Leftfrontfoot',
	rightFoot: 'Rightfrontfoot',
	impact: headImpactSeverity,
	pushOff: headPushOffSeverity,
	strideByStride: false,
	pushOffAloneMax: null
};

export const croupProfile: VerticalProfile = {
	chartKey: 'croupBobbingY',
	part: 'croup',
	leftFoot: 'Lefthindfoot',
	rightFoot: 'Righthindfoot',
	impact: croupImpactSeverity,
	pushOff: croupPushOffSeverity,
	strideByStride: true,
	pushOffAloneMax: 'moderate'
};

export interface PushOffComparison {
	leftRise: number;
	rightRise: number;
	difference: number;
	severity: Severity;
	risesLessSide: Side | null;
	leftSteps: number[];
	rightSteps: number[];
}

export interface VerticalAsymmetry {
	leftDrop: number;
	rightDrop: number;
	difference: number;
	dropsLessSide: Side | null;
	severity: Severity;
	leftSteps: number[];
	rightSteps: number[];
	pushOff: PushOffComparison | null;
	overall: Severity;
	overallSide: Side | null;
	overallFrom: 'impact' | 'pushOff';
	pushOffCounted: Severity;
	pushOffCapped: boolean;
	strideByStride: boolean;
}

const gaitOf = (view: AnalysisView | null | undefined) => String(view?.gait ?? '').toLowerCase();

interface Segment {
	start: number;
	end: number;
	values: Map<number, number>;
}

function verticalSegments(view: AnalysisView | null | undefined, profile: VerticalProfile): Segment[] {
	const segments: Segment[] = [];
	passesOf(view).forEach((pass, i) => {
		const start = isNum(pass.startFrame) ? pass.startFrame : 0;
		const values = new Map<number, number>();
		for (const p of chartSeries(view?.chartData, i, profile.chartKey)) {
			const v = p[profile.part];
			if (isNum(p.frame) && isNum(v)) values.set(p.frame + start, v);
		}
		if (values.size) segments.push({ start, end: isNum(pass.endFrame) ? pass.endFrame : Infinity, values });
	});
	if (segments.length) return segments;
	const points = bodyPart(view?.stabilizedBodyPartsData, profile.part);
	const likelihood = list<unknown>(obj(view?.bodyPartLikelihoods)[profile.part]);
	const values = new Map<number, number>();
	points.forEach((p, f) => {
		if (!p || (p.x === 0 && p.y === 0)) return;
		const l = likelihood[f];
		if (f < likelihood.length && isNum(l) && l < 0.3) return;
		values.set(f, p.y);
	});
	return values.size ? [{ start: 0, end: Infinity, values }] : [];
}

function smoothSegment(values: Map<number, number>): Map<number, number> {
	const out = new Map<number, number>();
	for (const f of values.keys()) {
		let sum = 0;
		let n = 0;
		for (let g = f - 2; g <= f + 2; g++) {
			const v = values.get(g);
			if (v !== undefined) {
				sum += v;
				n++;
			}
		}
		out.set(f, sum / n);
	}
	return out;
}

interface StepMeasure {
	foot: 'left' | 'right';
	first: number;
	low: number;
	top: number | null;
	bottom: number | null;
	range: number | null;
	peakAfter: number | null;
}

function stepsOf(view: AnalysisView | null | undefined, foot: string, seg: Segment): number[][] {
	return list<unknown>(obj(view?.stepPositions)[foot])
		.filter((s): s is number[] => Array.isArray(s) && s.length >= 3 && s.slice(0, 3).every(isNum))
		.filter((s) => s[0] >= seg.start && s[0] <= seg.end);
}

function windowValues(values: Map<number, number>, from: number, to: number): [number, number][] {
	const out: [number, number][] = [];
	for (let f = Math.ceil(from); f <= to; f++) {
		const v = values.get(f);
		if (v !== undefined) out.push([f, v]);
	}
	return out;
}

function measureStep(
	step: number[],
	foot: 'left' | 'right',
	others: number[],
	s: Map<number, number>
): StepMeasure | null {
	const [first, second, third] = step;
	if ((first === 0 && second === 0) || second - first < 2) return null;
	const impact = windowValues(s, first - 4, first + Math.max(2, Math.floor(0.4 * (second - first))));
	if (!impact.length) return null;
	const low = Math.min(...impact.map(([, v]) => v));
	const lowFrame = impact.find(([, v]) => v === low)![0];
	let top: number | null = null;
	let bottom: number | null = null;
	let range: number | null = null;
	if (third - first >= 4) {
		const stride = windowValues(s, first - 4, third).map(([, v]) => v);
		if (stride.length) {
			top = Math.max(...stride);
			bottom = Math.min(...stride);
			range = top - bottom;
		}
	}
	let peakAfter: number | null = null;
	const landing = others.find((f) => f > lowFrame && f <= third);
	if (landing !== undefined && landing - lowFrame >= 2) {
		const rise = windowValues(s, lowFrame, landing).map(([, v]) => v);
		if (rise.length) peakAfter = Math.max(...rise);
	}
	return { foot, first, low, top, bottom, range, peakAfter };
}

export function assessVerticalAsymmetry(
	view: AnalysisView | null | undefined,
	profile: VerticalProfile
): VerticalAsymmetry | null {
	const drops = { left: [] as number[], right: [] as number[] };
	const rises = { left: [] as number[], right: [] as number[] };
	const differences: number[] = [];
	for (const seg of verticalSegments(view, profile)) {
		if (seg.values.size < 10) continue;
		const s = smoothSegment(seg.values);
		const left = stepsOf(view, profile.leftFoot, seg);
		const right = stepsOf(view, profile.rightFoot, seg);
		const measured = [
			...left.map((st) =>
				measureStep(
					st,
					'left',
					right.map((r) => r[0]),
					s
				)
			),
			...right.map((st) =>
				measureStep(
					st,
					'right',
					left.map((l) => l[0]),
					s
				)
			)
		].filter((m): m is StepMeasure => m !== null);
		const med = median(measured.map((m) => m.range).filter((r): r is number => r !== null && r > 0));
		if (med === null) continue;
		const accepted = measured.filter(
			(m) => m.top !== null && m.range !== null && m.range >= 0.33 * med && m.range <= 3 * med
		);
		for (const m of accepted) {
			const drop = ((m.top! - m.low) / m.range!) * 100;
			drops[m.foot].push(drop);
			if (m.peakAfter !== null) rises[m.foot].push(((m.peakAfter - m.bottom!) / m.range!) * 100);
		}
		if (profile.strideByStride) {
			const ordered = accepted
				.map((m) => ({ m, drop: ((m.top! - m.low) / m.range!) * 100 }))
				.sort((a, b) => a.m.first - b.m.first || (a.m.foot === b.m.foot ? 0 : a.m.foot === 'left' ? -1 : 1));
			for (let i = 0; i + 1 < ordered.length; i++) {
				const [a, b] = [ordered[i], ordered[i + 1]];
				if (a.m.foot === b.m.foot) continue;
				const l = a.m.foot === 'left' ? a : b;
				const r = a.m.foot === 'left' ? b : a;
				differences.push(r.drop - l.drop);
			}
		}
	}
	if (drops.left.length < 2 || drops.right.length < 2) return null;
	if (profile.strideByStride && differences.length < 2) return null;
	const gait = gaitOf(view);
	const leftDrop = mean(drops.left)!;
	const rightDrop = mean(drops.right)!;
	const value = profile.strideByStride ? median(differences)! : rightDrop - leftDrop;
	const difference = Math.abs(value);
	const severity = profile.impact(difference, gait);
	const dropsLessSide: Side | null = severity === 'none' ? null : value > 0 ? 'left' : 'right';

	let pushOff: PushOffComparison | null = null;
	if (rises.left.length >= 2 && rises.right.length >= 2) {
		const leftRise = mean(rises.left)!;
		const rightRise = mean(rises.right)!;
		const diff = Math.abs(leftRise - rightRise);
		const ps = profile.pushOff(diff, gait);
		pushOff = {
			leftRise,
			rightRise,
			difference: diff,
			severity: ps,
			risesLessSide: ps === 'none' ? null : leftRise < rightRise ? 'left' : 'right',
			leftSteps: rises.left,
			rightSteps: rises.right
		};
	}
	let pushOffCounted: Severity = pushOff?.severity ?? 'none';
	if (
		profile.pushOffAloneMax &&
		pushOff &&
		pushOff.risesLessSide !== dropsLessSide &&
		rank(pushOffCounted) > rank(profile.pushOffAloneMax)
	)
		pushOffCounted = profile.pushOffAloneMax;
	const pushWins = pushOff !== null && rank(pushOffCounted) > rank(severity);
	return {
		leftDrop,
		rightDrop,
		difference,
		dropsLessSide,
		severity,
		leftSteps: drops.left,
		rightSteps: drops.right,
		pushOff,
		overall: pushWins ? pushOffCounted : severity,
		overallSide: pushWins ? pushOff!.risesLessSide : dropsLessSide,
		overallFrom: pushWins ? 'pushOff' : 'impact',
		pushOffCounted,
		pushOffCapped: pushOff !== null && rank(pushOff.severity) > rank(pushOffCounted),
		strideByStride: profile.strideByStride
	};
}

export const assessHeadVertical = (view: AnalysisView | null | undefined) => assessVerticalAsymmetry(view, headProfile);
export const assessPelvis = (view: AnalysisView | null | undefined) => assessVerticalAsymmetry(view, croupProfile);

// ---- front head -------------------------------------------------------------------

export interface HeadWitherFinding {
	severity: Severity;
	leftFrontAffected: boolean;
	rightFrontAffected: boolean;
	rangePct: number | null;
	angleDiff: number | null;
	leftStanceMean: number | null;
	rightStanceMean: number | null;
}

export function headWitherFinding(view: AnalysisView | null | undefined): HeadWitherFinding {
	const a = assessHeadWither(view);
	const affected = a.severity !== 'none';
	return {
		severity: a.severity,
		leftFrontAffected: affected && a.higherSide === 'left',
		rightFrontAffected: affected && a.higherSide === 'right',
		rangePct: a.rangePct,
		angleDiff: a.asymmetry,
		leftStanceMean: a.leftStanceMean,
		rightStanceMean: a.rightStanceMean
	};
}

export interface FrontHeadAssessment {
	severity: Severity;
	side: Side | null;
	legs: { left: Severity; right: Severity };
	measured: boolean;
	angle: HeadWitherFinding;
	vertical: VerticalAsymmetry | null;
	verticalCounted: Severity;
	verticalCapped: boolean;
	conflicting: boolean;
}

export function assessFrontHead(view: AnalysisView | null | undefined): FrontHeadAssessment {
	const angle = headWitherFinding(view);
	const vertical = assessHeadVertical(view);
	const witherSide: Side | null = angle.leftFrontAffected ? 'left' : angle.rightFrontAffected ? 'right' : null;
	const legs: { left: Severity; right: Severity } = { left: 'none', right: 'none' };
	if (witherSide) legs[witherSide] = angle.severity;
	let verticalCounted: Severity = 'none';
	if (vertical && vertical.overall !== 'none' && vertical.overallSide) {
		verticalCounted =
			vertical.overallSide === witherSide || rank(vertical.overall) <= rank('moderate') ? vertical.overall : 'moderate';
		legs[vertical.overallSide] = maxSeverity(legs[vertical.overallSide], verticalCounted);
	}
	return {
		severity: maxSeverity(legs.left, legs.right),
		side: witherSide ?? (verticalCounted !== 'none' ? vertical!.overallSide : null),
		legs,
		measured: angle.rangePct !== null || vertical !== null,
		angle,
		vertical,
		verticalCounted,
		verticalCapped: vertical !== null && rank(vertical.overall) > rank(verticalCounted),
		conflicting: witherSide !== null && verticalCounted !== 'none' && vertical!.overallSide !== witherSide
	};
}

// ---- reach ------------------------------------------------------------------------

export interface SwingComparison {
	metric: 'retraction' | 'protraction';
	left: number;
	right: number;
	diff: number;
	side: Side | null;
	severity: Severity;
	otherLeft: number | null;
	otherRight: number | null;
	leftSteps: number[];
	rightSteps: number[];
}

function swingPair(
	limb: Record<string, unknown>,
	leftLeg: LegKey,
	rightLeg: LegKey,
	metric: 'retraction' | 'protraction'
): SwingComparison | null {
	const other = metric === 'retraction' ? 'protraction' : 'retraction';
	const kept = (leg: LegKey) =>
		list<unknown>(limb[leg]).filter((r): r is Record<string, unknown> => isRecord(r) && isNum(r[metric]));
	const l = kept(leftLeg);
	const r = kept(rightLeg);
	if (l.length < 2 || r.length < 2) return null;
	const leftSteps = l.map((x) => x[metric] as number);
	const rightSteps = r.map((x) => x[metric] as number);
	const left = mean(leftSteps)!;
	const right = mean(rightSteps)!;
	const severity = legAngleSeverity(Math.abs(left - right));
	const otherMean = (rows: Record<string, unknown>[]) => {
		const m = mean(rows.map((x) => x[other]).filter(isNum));
		return m === null ? null : round1(m);
	};
	return {
		metric,
		left,
		right,
		diff: round1(Math.abs(left - right)),
		side: severity === 'none' || left === right ? null : left < right ? 'left' : 'right',
		severity,
		otherLeft: otherMean(l),
		otherRight: otherMean(r),
		leftSteps,
		rightSteps
	};
}

export function assessLimbSwing(view: AnalysisView | null | undefined) {
	if (!isRecord(view?.limbSwing)) return null;
	const limb = view!.limbSwing as Record<string, unknown>;
	const front = swingPair(limb, 'leftFront', 'rightFront', 'retraction');
	const hind = swingPair(limb, 'leftHind', 'rightHind', 'protraction');
	return front || hind ? { front, hind } : null;
}

export function meanMaxAngle(records: unknown): number | null {
	const m = mean(
		list<unknown>(records)
			.filter(isRecord)
			.map((r) => r.maxAngle)
			.filter(isNum)
	);
	return m === null ? null : round1(m);
}

export type Pair = 'front' | 'hind';

export interface ReachPairAssessment {
	severity: Severity;
	side: Side | null;
	legs: { left: Severity; right: Severity };
	measured: boolean;
	swing: SwingComparison | null;
	opening: { left: number; right: number; diff: number; severity: Severity; side: Side | null } | null;
	openingCounted: Severity;
	openingCapped: boolean;
	conflicting: boolean;
}

function smallerSide(left: number, right: number): Side | null {
	return left === right ? null : left < right ? 'left' : 'right';
}

export function assessReachPair(view: AnalysisView | null | undefined, pair: Pair): ReachPairAssessment {
	const swings = assessLimbSwing(view);
	const swing = swings ? swings[pair] : null;
	const angles = obj(pair === 'front' ? view?.frontLegAngles : view?.rearLegAngles);
	const l = meanMaxAngle(angles[pair === 'front' ? 'leftFrontFoot' : 'leftHindFoot']);
	const r = meanMaxAngle(angles[pair === 'front' ? 'rightFrontFoot' : 'rightHindFoot']);
	const opening =
		l !== null && r !== null
			? {
					left: l,
					right: r,
					diff: round1(Math.abs(l - r)),
					severity: legAngleSeverity(Math.abs(l - r)) as Severity,
					side: smallerSide(l, r)
				}
			: null;
	const legs: { left: Severity; right: Severity } = { left: 'none', right: 'none' };
	const swingSide = swing && swing.severity !== 'none' ? smallerSide(round1(swing.left), round1(swing.right)) : null;
	if (swing && swingSide) legs[swingSide] = swing.severity;
	let openingCounted: Severity = 'none';
	if (opening && opening.severity !== 'none' && opening.side) {
		openingCounted =
			!swing || opening.side === swingSide || rank(opening.severity) <= rank('moderate')
				? opening.severity
				: 'moderate';
		legs[opening.side] = maxSeverity(legs[opening.side], openingCounted);
	}
	let side: Side | null;
	if (swingSide) side = swingSide;
	else if (openingCounted === 'none') side = swing ? smallerSide(swing.left, swing.right) : (opening?.side ?? null);
	else side = opening!.side;
	return {
		severity: maxSeverity(legs.left, legs.right),
		side,
		legs,
		measured: swing !== null || opening !== null,
		swing,
		opening,
		openingCounted,
		openingCapped: opening !== null && rank(opening.severity) > rank(openingCounted),
		conflicting: swingSide !== null && openingCounted !== 'none' && opening!.side !== swingSide
	};
}

export function assessLegReach(view: AnalysisView | null | undefined) {
	const front = assessReachPair(view, 'front');
	const hind = assessReachPair(view, 'hind');
	const frontDiff = front.opening?.diff ?? null;
	const hindDiff = hind.opening?.diff ?? null;
	const diffs = [frontDiff, hindDiff].filter((d): d is number => d !== null);
	return {
		frontShorterSide: front.side,
		hindShorterSide: hind.side,
		frontMeasured: front.measured,
		hindMeasured: hind.measured,
		frontLegs: front.legs,
		hindLegs: hind.legs,
		frontAffected: front.severity !== 'none',
		hindAffected: hind.severity !== 'none',
		frontDiff,
		hindDiff,
		maxDiff: diffs.length ? round1(Math.max(...diffs)) : null,
		frontSeverity: front.severity,
		hindSeverity: hind.severity
	};
}

// ---- joints -----------------------------------------------------------------------

export const JOINT_PAIRS: Record<JointName, Pair> = {
	Shoulder: 'front',
	Elbow: 'front',
	Carpus: 'front',
	FrontFetlock: 'front',
	Hip: 'hind',
	Stifle: 'hind',
	Hock: 'hind',
	HindFetlock: 'hind'
};
const FETLOCK_KEYS: Partial<Record<JointName, { left: string; right: string }>> = {
	FrontFetlock: { left: 'leftFrontFetlock', right: 'rightFrontFetlock' },
	HindFetlock: { left: 'leftHindFetlock', right: 'rightHindFetlock' }
};

interface AnglePass {
	direction: string;
	start: number;
	end: number;
	byFrame: Map<number, Record<string, unknown>>;
}

function anglePasses(view: AnalysisView | null | undefined): AnglePass[] {
	const out: AnglePass[] = [];
	passesOf(view).forEach((pass: Pass, i) => {
		const points = chartSeries(view?.chartData, i, 'angles');
		if (!points.length || typeof pass.direction !== 'string' || !pass.direction) return;
		const start = isNum(pass.startFrame) ? pass.startFrame : 0;
		const byFrame = new Map<number, Record<string, unknown>>();
		for (const p of points) if (isNum(p.frame)) byFrame.set(p.frame + start, p);
		out.push({ direction: pass.direction, start, end: isNum(pass.endFrame) ? pass.endFrame : Infinity, byFrame });
	});
	return out;
}

function strides(view: AnalysisView | null | undefined, leg: LegKey): [number, number][] {
	const phases = [...phasesOf(view, leg)].sort((a, b) => a.start - b.start);
	const out: [number, number][] = [];
	for (let i = 0; i + 1 < phases.length; i++) {
		const [a, b] = [phases[i], phases[i + 1]];
		if (a.type === 'stance' && b.type === 'swing' && b.start <= a.end + 2) out.push([a.start, b.end]);
	}
	return out;
}

type StrideValues = Record<JointMetricName, number>;

function strideValues(pass: AnglePass, stridesOfLeg: [number, number][], key: string): StrideValues[] {
	const out: StrideValues[] = [];
	for (const [start, end] of stridesOfLeg) {
		if (start < pass.start || end > pass.end) continue;
		const values: number[] = [];
		for (let f = start; f <= end; f++) {
			const v = pass.byFrame.get(f)?.[key];
			if (isNum(v)) values.push(v);
		}
		if (values.length < 6 || values.length < 0.6 * (end - start + 1)) continue;
		const open = Math.max(...values);
		const closed = Math.min(...values);
		out.push({ open, closed, range: open - closed });
	}
	return out;
}

export function robustMean(values: readonly number[]): { mean: number; se: number } | null {
	let kept = [...values];
	if (values.length >= 3) {
		const m = median(values)!;
		const s = Math.max(1, 1.4826 * median(values.map((v) => Math.abs(v - m)))!);
		kept = values.filter((v) => Math.abs(v - m) <= 3 * s);
	}
	if (kept.length < 2) return null;
	const m = mean(kept)!;
	const sd = Math.sqrt(kept.reduce((sum, v) => sum + (v - m) ** 2, 0) / (kept.length - 1));
	return { mean: m, se: sd / Math.sqrt(kept.length) };
}

const legFor = (pair: Pair, side: Side): LegKey => `${side}${pair === 'front' ? 'Front' : 'Hind'}` as LegKey;

/** Stride values per side: a non-fetlock joint seen on its camera side only. */
function sideStrides(view: AnalysisView | null | undefined, passes: AnglePass[], joint: JointName) {
	const pair = JOINT_PAIRS[joint];
	const key = joint.charAt(0).toLowerCase() + joint.slice(1);
	const collect = (side: Side, direction: string) =>
		passes
			.filter((p) => p.direction === direction)
			.flatMap((p) => strideValues(p, strides(view, legFor(pair, side)), key));
	return { left: collect('left', 'right_to_left'), right: collect('right', 'left_to_right') };
}

interface Measured {
	L: number;
	R: number;
	se: number;
}

function measureJoint(
	view: AnalysisView | null | undefined,
	passes: AnglePass[],
	joint: JointName,
	metric: JointMetricName
): Measured | null {
	const fetlock = FETLOCK_KEYS[joint];
	const pair = JOINT_PAIRS[joint];
	if (!fetlock) {
		const { left, right } = sideStrides(view, passes, joint);
		const l = robustMean(left.map((s) => s[metric]));
		const r = robustMean(right.map((s) => s[metric]));
		return l && r ? { L: l.mean, R: r.mean, se: Math.sqrt(l.se ** 2 + r.se ** 2) } : null;
	}
	const groups: Record<string, { lefts: number[]; rights: number[]; ses: number[] }> = {};
	for (const pass of passes) {
		const l = robustMean(strideValues(pass, strides(view, legFor(pair, 'left')), fetlock.left).map((s) => s[metric]));
		const r = robustMean(strideValues(pass, strides(view, legFor(pair, 'right')), fetlock.right).map((s) => s[metric]));
		if (!l || !r) continue;
		const g = (groups[pass.direction] ??= { lefts: [], rights: [], ses: [] });
		g.lefts.push(l.mean);
		g.rights.push(r.mean);
		g.ses.push(Math.sqrt(l.se ** 2 + r.se ** 2));
	}
	const a = groups.left_to_right;
	const b = groups.right_to_left;
	if (!a || !b) return null;
	const groupSe = (g: { ses: number[] }) => Math.sqrt(g.ses.reduce((s, v) => s + v * v, 0)) / g.ses.length;
	return {
		L: (mean(a.lefts)! + mean(b.lefts)!) / 2,
		R: (mean(a.rights)! + mean(b.rights)!) / 2,
		se: Math.sqrt(groupSe(a) ** 2 + groupSe(b) ** 2) / 2
	};
}

export interface JointMetric {
	left: number;
	right: number;
	diff: number;
	measuredDiff: number;
	se: number;
	usualRange: number;
	beyondUsual: boolean;
	side: Side;
}

export interface JointItem {
	joint: JointName;
	pair: Pair;
	metrics: Record<JointMetricName, JointMetric | null>;
	beyond: JointMetricName | null;
	side: Side | null;
}

export interface JointAssessment {
	items: JointItem[];
	anyBeyond: boolean;
	reliable: boolean;
}

export function calibrateMetric(
	joint: JointName,
	metric: JointMetricName,
	m: Measured,
	modelVersion?: unknown
): JointMetric {
	const { offset, sessionSd } = calibrationEntry(selectCalibrationRule(modelVersion), joint, metric);
	const measuredDiff = m.L - m.R;
	const diff = measuredDiff - offset;
	const usualRange = 2.5 * Math.sqrt(m.se ** 2 + sessionSd ** 2);
	const fetlock = joint in FETLOCK_KEYS;
	const positiveIsLeft = metric === 'closed' || (metric === 'open' && fetlock);
	return {
		left: round1(m.L - offset / 2),
		right: round1(m.R + offset / 2),
		diff: round1(diff),
		measuredDiff: round1(measuredDiff),
		se: round1(m.se),
		usualRange: round1(usualRange),
		beyondUsual: Math.abs(diff) >= 3 && Math.abs(diff) > usualRange,
		side: positiveIsLeft ? (diff > 0 ? 'left' : 'right') : diff < 0 ? 'left' : 'right'
	};
}

export function assessJoints(view: AnalysisView | null | undefined): JointAssessment {
	const passes = anglePasses(view);
	const directions = new Set(passes.map((p) => p.direction));
	if (!view || !directions.has('left_to_right') || !directions.has('right_to_left'))
		return { items: [], anyBeyond: false, reliable: false };
	const items: JointItem[] = [];
	for (const joint of JOINTS) {
		const metrics = Object.fromEntries(
			METRICS.map((metric) => {
				const m = measureJoint(view, passes, joint, metric);
				return [metric, m ? calibrateMetric(joint, metric, m, view.modelVersion) : null];
			})
		) as Record<JointMetricName, JointMetric | null>;
		if (METRICS.every((k) => metrics[k] === null)) continue;
		let beyond: JointMetricName | null = null;
		let best = -Infinity;
		for (const k of METRICS) {
			const m = metrics[k];
			if (!m?.beyondUsual) continue;
			const ratio = Math.abs(m.diff) / m.usualRange;
			if (ratio > best) {
				best = ratio;
				beyond = k;
			}
		}
		items.push({ joint, pair: JOINT_PAIRS[joint], metrics, beyond, side: beyond ? metrics[beyond]!.side : null });
	}
	return { items, anyBeyond: items.some((i) => i.beyond !== null), reliable: true };
}

export function jointValueTable(view: AnalysisView | null | undefined) {
	const passes = anglePasses(view);
	const rule = selectCalibrationRule(view?.modelVersion);
	const table = {} as Record<
		JointName,
		Record<
			JointMetricName,
			{ left: { value: number | null; steps: number }; right: { value: number | null; steps: number } }
		>
	>;
	for (const joint of JOINTS) {
		const fetlock = FETLOCK_KEYS[joint];
		const pair = JOINT_PAIRS[joint];
		const sides = fetlock
			? {
					left: passes.flatMap((p) => strideValues(p, strides(view, legFor(pair, 'left')), fetlock.left)),
					right: passes.flatMap((p) => strideValues(p, strides(view, legFor(pair, 'right')), fetlock.right))
				}
			: sideStrides(view, passes, joint);
		table[joint] = Object.fromEntries(
			METRICS.map((metric) => {
				const { offset } = calibrationEntry(rule, joint, metric);
				const cell = (values: number[], shift: number) => {
					const m = mean(values);
					return { value: m === null ? null : round1(m + shift), steps: values.length };
				};
				return [
					metric,
					{
						left: cell(
							sides.left.map((s) => s[metric]),
							-offset / 2
						),
						right: cell(
							sides.right.map((s) => s[metric]),
							offset / 2
						)
					}
				];
			})
		) as (typeof table)[JointName];
	}
	return table;
}

export function jointVerdict(view: AnalysisView | null | undefined, assessment: JointAssessment): string {
	const given = findingsOf(view).jointVerdict;
	if (typeof given === 'string' && given !== '') return given;
	if (!assessment.reliable || !assessment.items.length) return 'grey';
	return assessment.anyBeyond ? 'orange' : 'green';
}

export function historyDates(view: AnalysisView | null | undefined) {
	const history = obj(findingsOf(view).history);
	const dates = (key: string) => list<unknown>(history[key]).filter((d): d is string => typeof d === 'string');
	const joints = list<unknown>(history.joints).filter(isRecord);
	return {
		head: dates('head'),
		pelvis: dates('pelvis'),
		reachFront: dates('reachFront'),
		reachHind: dates('reachHind'),
		joint(joint: string, metric: string, side: string): string[] {
			const entry = joints.find((j) => j.joint === joint && j.metric === metric && j.side === side);
			return list<unknown>(entry?.dates).filter((d): d is string => typeof d === 'string');
		},
		allJointDates(): string[] {
			const all = new Set(
				joints.flatMap((j) => list<unknown>(j.dates).filter((d): d is string => typeof d === 'string'))
			);
			return [...all].sort().reverse();
		}
	};
}

// ---- flags, counts, leg maps ----------------------------------------------------

export function hasAnalysisWarning(view: AnalysisView | null | undefined): boolean {
	if (view?.status === 'warning' || view?.analysisWarning) return true;
	if (isRecord(view?.steps)) {
		const total = Object.values(view!.steps as Record<string, unknown>)
			.filter(isNum)
			.reduce((a, b) => a + b, 0);
		if (total < 4) return true;
	}
	return false;
}

export function isLowQuality(view: AnalysisView | null | undefined): boolean {
	const scores = obj(view?.qualityScores);
	const video = view?.videoQualityLabel ?? obj(scores.videoQuality).label;
	const analysis = view?.analysisQualityLabel ?? obj(scores.analysisQuality).label;
	return [video, analysis].some((l) => l === 'fair' || l === 'poor');
}

function areaSeverities(view: AnalysisView | null | undefined): Severity[] {
	return [
		assessFrontHead(view).severity,
		assessPelvis(view)?.overall ?? 'none',
		assessReachPair(view, 'front').severity,
		assessReachPair(view, 'hind').severity
	];
}

export function countFindings(view: AnalysisView | null | undefined): number {
	const verdict = jointVerdict(view, assessJoints(view));
	return areaSeverities(view).filter((s) => s !== 'none').length + (verdict === 'red' ? 1 : 0);
}

export function analysisFindingLevel(view: AnalysisView | null | undefined): 'detected' | 'watch' | 'none' {
	const verdict = jointVerdict(view, assessJoints(view));
	const areas = areaSeverities(view).map((s) => (s === 'mild' ? 'moderate' : s));
	if (areas.includes('severe') || verdict === 'red') return 'detected';
	if (areas.some((s) => s !== 'none') || verdict === 'orange') return 'watch';
	return 'none';
}

export type LegValue = Severity | 'grey';
export interface LegMap {
	legs: Record<LegKey, LegValue>;
	severity: LegValue;
	greyReason: 'noData' | null;
}

function legMap(legs: Record<LegKey, LegValue>): LegMap {
	const judged = Object.values(legs).filter((v): v is Severity => v !== 'grey');
	return {
		legs,
		severity: judged.length ? maxSeverity(...judged) : 'grey',
		greyReason: judged.length < 4 ? 'noData' : null
	};
}

export function headLegMap(view: AnalysisView | null | undefined): LegMap {
	const head = assessFrontHead(view);
	const pelvis = assessPelvis(view);
	const hind = (side: Side): LegValue =>
		!pelvis ? 'grey' : pelvis.overall !== 'none' && pelvis.overallSide === side ? pelvis.overall : 'none';
	return legMap({
		leftFront: head.measured ? head.legs.left : 'grey',
		rightFront: head.measured ? head.legs.right : 'grey',
		leftHind: hind('left'),
		rightHind: hind('right')
	});
}

export function reachLegMap(view: AnalysisView | null | undefined): LegMap {
	const front = assessReachPair(view, 'front');
	const hind = assessReachPair(view, 'hind');
	return legMap({
		leftFront: front.measured ? front.legs.left : 'grey',
		rightFront: front.measured ? front.legs.right : 'grey',
		leftHind: hind.measured ? hind.legs.left : 'grey',
		rightHind: hind.measured ? hind.legs.right : 'grey'
	});
}

export function jointLegMap(view: AnalysisView | null | undefined): LegMap {
	const assessment = assessJoints(view);
	const verdict = jointVerdict(view, assessment);
	if (verdict === 'grey')
		return {
			legs: { leftFront: 'grey', rightFront: 'grey', leftHind: 'grey', rightHind: 'grey' },
			severity: 'grey',
			greyReason: 'noData'
		};
	const legs: Record<LegKey, LegValue> = { leftFront: 'none', rightFront: 'none', leftHind: 'none', rightHind: 'none' };
	const history = historyDates(view);
	for (const item of assessment.items) {
		if (!item.beyond) continue;
		const side = item.metrics[item.beyond]?.side ?? item.side;
		if (!side) continue;
		const leg = legFor(item.pair, side);
		const level: Severity =
			verdict === 'red' && history.joint(item.joint, item.beyond, side).length ? 'severe' : 'moderate';
		legs[leg] = maxSeverity(legs[leg] as Severity, level);
	}
	return legMap(legs);
}

export interface InsightInput {
	analysis: AnalysisView;
	horseName: string | null;
	headWither: HeadWitherFinding;
	frontHead: FrontHeadAssessment;
	pelvis: VerticalAsymmetry | null;
	legReach: { frontSeverity: Severity; hindSeverity: Severity };
	joints: JointAssessment;
	hasWarning: boolean;
	lowQuality: boolean;
}

export function buildInsightInput(view: AnalysisView | null | undefined, horseName?: string | null): InsightInput {
	const reach = assessLegReach(view);
	return {
		analysis: view ?? {},
		horseName: horseName ?? null,
		headWither: headWitherFinding(view),
		frontHead: assessFrontHead(view),
		pelvis: assessPelvis(view),
		legReach: { frontSeverity: reach.frontSeverity, hindSeverity: reach.hindSeverity },
		joints: assessJoints(view),
		hasWarning: hasAnalysisWarning(view),
		lowQuality: isLowQuality(view)
	};
}
