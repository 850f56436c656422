// The rules the result page's cards share: leg colours, the frame offsets of
// the passes laid end to end, finding levels, anomaly values, severity colours,
// the leg diagram's colours, and the rich rendering of insight lines.
import type { TranslateFn } from '$lib/i18n';
import { formatDay, formatDecimal } from '$lib/utils/locale-format';

export type LegKey = 'leftFront' | 'rightFront' | 'leftHind' | 'rightHind';

export const legColors: Readonly<Record<LegKey, string>> = {
	leftFront: '#ff964f',
	rightFront: '#4df3ce',
	leftHind: '#ff0000',
	rightHind: '#b2f396'
};

export function severityBorderClass(severity: string | null | undefined): string {
	if (severity === 'severe') return 'border-red-500';
	if (severity === 'moderate' || severity === 'mild') return 'border-orange-500';
	if (severity === 'none') return 'border-green-500';
	return 'border-muted-foreground/30';
}

/** Dot colour of the insight card: severe red, moderate and mild orange, grey muted, else green. */
export function severityDotClass(severity: string | null | undefined): string {
	if (severity === 'severe') return 'bg-red-500';
	if (severity === 'moderate' || severity === 'mild') return 'bg-orange-500';
	if (severity === 'grey') return 'bg-muted-foreground/40';
	return 'bg-green-500';
}

// ---- passes -------------------------------------------------------------------

export interface PassFrames {
	startFrame: number;
	endFrame: number;
}

export interface PassSlot<P extends PassFrames = PassFrames> {
	passIndex: number;
	pass: P | null;
	passLabel: string | null;
	videoFrameOffset: number;
}

/** One slot per pass when there are two or more, their frames laid end to end; else one empty slot. */
export function passSlots<P extends PassFrames>(
	passes: readonly P[] | null | undefined,
	t: TranslateFn
): PassSlot<P>[] {
	if (!passes || passes.length < 2) return [{ passIndex: 0, pass: null, passLabel: null, videoFrameOffset: 0 }];
	let offset = 0;
	return passes.map((pass, passIndex) => {
		const length = pass.endFrame - pass.startFrame;
		const slot = {
			passIndex,
			pass,
			passLabel: `${t('charts.passes.passLabel', { number: passIndex + 1 })} (${t('charts.passes.frames', {
				start: offset,
				end: offset + length
			})})`,
			videoFrameOffset: offset
		};
		offset += length + 1;
		return slot;
	});
}

// ---- findings -----------------------------------------------------------------

export type FindingLevel = 'none' | 'watch' | 'detected';

export function findingLevel(anomalies: number | string | null | undefined, level?: string | null): FindingLevel {
	if (level === 'none' || level === 'watch' || level === 'detected') return level;
	const count = typeof anomalies === 'number' ? anomalies : Number.parseInt(String(anomalies ?? ''), 10);
	return Number.isFinite(count) && count > 0 ? 'detected' : 'none';
}

export const FINDING_TEXT_KEYS: Readonly<Record<FindingLevel, string>> = {
	detected: 'analyses.analysesTable.header.detected',
	watch: 'analysisComponents.watchTag',
	none: 'analyses.analysesTable.header.notDetected'
};

export interface Anomaly {
	anomalyType?: string;
	severity?: string;
	affectedLeg?: string;
	details?: Record<string, unknown> | null;
}

function finiteNumber(value: unknown): number | null {
	if (typeof value === 'number') return Number.isFinite(value) ? value : null;
	if (typeof value === 'string' && value.trim() !== '') {
		const n = Number(value);
		return Number.isFinite(n) ? n : null;
	}
	return null;
}

export function anomalyAngleDifference(details: Record<string, unknown> | null | undefined): number | null {
	const direct = details?.angleDifferenceDeg;
	if (typeof direct === 'number' && Number.isFinite(direct)) return Math.abs(direct);
	const left = details?.meanLeftAngle;
	const right = details?.meanRightAngle;
	if (typeof left === 'number' && typeof right === 'number' && Number.isFinite(left) && Number.isFinite(right))
		return Math.abs(left - right);
	return null;
}

export function anomalySymmetryIndex(details: Record<string, unknown> | null | undefined): number | null {
	if (details?.metric !== 'pctOfVerticalRange') return null;
	const value = finiteNumber(details.symmetryIndex);
	return value === null ? null : Math.abs(value);
}

/** The value an anomaly box shows on its right, or "" when it has none. */
export function anomalyValueText(anomaly: Anomaly, language: string | null): string {
	const type = (anomaly.anomalyType ?? '').toLowerCase();
	const details = anomaly.details ?? null;
	if (type === 'head_wither_angle_asymmetry') {
		const angle = anomalyAngleDifference(details);
		if (angle !== null) return `${formatDecimal(angle, 1, language)}°`;
	}
	if (type.includes('head') || type.includes('pelvic')) {
		const index = anomalySymmetryIndex(details);
		return index === null ? '' : `${formatDecimal(index, 1, language)}%`;
	}
	if (type.includes('leg_angle')) {
		const angle = details?.angleDifference;
		return typeof angle === 'number' && Number.isFinite(angle) ? `${formatDecimal(angle, 1, language)}°` : '';
	}
	const index = details?.symmetryIndex;
	return typeof index === 'number' && Number.isFinite(index) ? `${formatDecimal(Math.abs(index), 1, language)}%` : '';
}

export const AFFECTED_LEG_KEYS: Readonly<Record<string, string>> = {
	left_front: 'charts.asymmetry.leftFront',
	right_front: 'charts.asymmetry.rightFront',
	left_hind: 'charts.asymmetry.leftHind',
	right_hind: 'charts.asymmetry.rightHind'
};

// ---- leg diagram --------------------------------------------------------------

const STATUS_COLORS: Readonly<Record<number, string>> = {
	1: '#22c55e',
	2: '#ef4444',
	3: '#f97316',
	4: '#f97316',
	5: '#9ca3af'
};

/** A leg's fill: its status colour, else its leg colour when flagged, else none. */
export function diagramLegColor(status: number | null | undefined, leg: LegKey, colored: boolean): string {
	const byStatus = status ? STATUS_COLORS[status] : undefined;
	if (byStatus) return byStatus;
	return colored ? legColors[leg] : 'transparent';
}

/** The side nearer the camera: the horse's left when it goes right to left. */
export function nearSide(direction: string | null | undefined): 'left' | 'right' {
	return direction === 'right_to_left' ? 'left' : 'right';
}

/** Status code from a leg severity, as the result page gives it to the diagram. */
export function legStatusCode(severity: string | null | undefined): number {
	if (severity === 'grey') return 5;
	if (severity === 'severe') return 2;
	if (severity === 'moderate' || severity === 'mild') return 3;
	return 1;
}

// ---- insight lines ------------------------------------------------------------

export type InsightParam =
	| string
	| number
	| boolean
	| null
	| { key: string }
	| { keys: string[] }
	| { dates: string[] }
	| { decimal: number; digits: number };

export interface InsightLine {
	key: string;
	params?: Record<string, InsightParam>;
	severity?: string;
	detail?: boolean;
	neutral?: boolean;
}

export interface RichSegment {
	text: string;
	bold: boolean;
}

function capitalise(text: string): string {
	return text ? text.charAt(0).toLocaleUpperCase() + text.slice(1) : text;
}

/** A parameter as the text it stands for, in `locale` (a BCP 47 tag); dates are calendar days. */
export function resolveParam(value: InsightParam, t: TranslateFn, locale: string): string {
	if (value !== null && typeof value === 'object') {
		const list = new Intl.ListFormat(locale, { style: 'long', type: 'conjunction' });
		if ('keys' in value) return list.format(value.keys.map((k) => t(k)));
		if ('dates' in value) {
			return list.format(value.dates.map((d) => formatDay(d, 'dayMonth', locale)));
		}
		if ('key' in value) return t(value.key);
		if ('decimal' in value) return formatDecimal(value.decimal, value.digits, locale);
	}
	return String(value);
}

/** The line with its parameter values in bold, the first letter upper-cased. */
export function richSegments(line: InsightLine, t: TranslateFn, locale: string): RichSegment[] {
	const names = Object.keys(line.params ?? {});
	const markers: Record<string, string> = {};
	names.forEach((name, i) => (markers[name] = `\u0000${i}\u0000`));
	const text = t(line.key, markers);
	const segments: RichSegment[] = [];
	// eslint-disable-next-line no-control-regex -- NUL brackets the markers: no catalogue text holds one.
	for (const [i, piece] of text.split(/\u0000(\d+)\u0000/).entries()) {
		// Odd pieces are the marker numbers the split kept.
		if (i % 2 === 1) {
			const name = names[Number(piece)];
			segments.push({ text: resolveParam(line.params![name], t, locale), bold: true });
		} else {
			segments.push({ text: piece, bold: false });
		}
	}
	const kept = segments.filter((s) => s.text !== '');
	if (kept.length) kept[0] = { ...kept[0], text: capitalise(kept[0].text) };
	return kept;
}

export function plainText(line: InsightLine, t: TranslateFn, locale: string): string {
	const params: Record<string, string> = {};
	for (const [name, value] of Object.entries(line.params ?? {})) params[name] = resolveParam(value, t, locale);
	return capitalise(t(line.key, params));
}

/** Section lines in groups: a detail line joins the group before it. */
export function groupLines(lines: readonly InsightLine[]): InsightLine[][] {
	const groups: InsightLine[][] = [];
	for (const line of lines) {
		if (line.detail && groups.length) groups[groups.length - 1].push(line);
		else groups.push([line]);
	}
	return groups;
}
