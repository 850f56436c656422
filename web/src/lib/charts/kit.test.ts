import { describe, expect, it } from 'vitest';
import { fillPlaceholders, type MessageParams } from '$lib/i18n';
import {
	anomalyValueText,
	diagramLegColor,
	findingLevel,
	groupLines,
	legStatusCode,
	passSlots,
	plainText,
	richSegments,
	type InsightLine
} from './kit';
import { decimateMinMax, valueDomain } from './series';

const texts: Record<string, string> = {
	'charts.passes.passLabel': 'Pass {number}',
	'charts.passes.frames': 'frames {start}–{end}',
	'k.leads': '{gait} looks even',
	'k.inside': 'seen in {legs} on {dates}',
	'k.value': 'a difference of {diff}°',
	'gaits.trot': 'trot',
	'legs.lf': 'left front',
	'legs.rh': 'right hind'
};
const t = (key: string, params?: MessageParams) => fillPlaceholders(texts[key] ?? key, params ?? {});

describe('passes laid end to end', () => {
	it('gives one empty slot for fewer than two passes', () => {
		for (const passes of [null, [], [{ startFrame: 10, endFrame: 99 }]])
			expect(passSlots(passes, t)).toEqual([{ passIndex: 0, pass: null, passLabel: null, videoFrameOffset: 0 }]);
	});

	it('offsets each pass by the frames of the passes before it', () => {
		const passes = [
			{ startFrame: 0, endFrame: 89 },
			{ startFrame: 200, endFrame: 259 },
			{ startFrame: 400, endFrame: 474 }
		];
		const slots = passSlots(passes, t);
		expect(slots.map((s) => s.videoFrameOffset)).toEqual([0, 90, 150]);
		expect(slots.map((s) => s.passLabel)).toEqual([
			'Pass 1 (frames 0–89)',
			'Pass 2 (frames 90–149)',
			'Pass 3 (frames 150–224)'
		]);
	});
});

describe('finding level', () => {
	it.each([
		{ anomalies: 2, level: null, shown: 'detected' },
		{ anomalies: '2', level: 'grey', shown: 'detected' },
		{ anomalies: 'abc', level: null, shown: 'none' },
		{ anomalies: 0, level: null, shown: 'none' },
		{ anomalies: 5, level: 'watch', shown: 'watch' },
		{ anomalies: 5, level: 'none', shown: 'none' },
		{ anomalies: undefined, level: undefined, shown: 'none' }
	])('$anomalies with level $level shows $shown', ({ anomalies, level, shown }) => {
		expect(findingLevel(anomalies, level)).toBe(shown);
	});
});

describe('anomaly value', () => {
	it.each([
		{ type: 'head_wither_angle_asymmetry', details: { angleDifferenceDeg: -3.26 }, shown: '3.3°' },
		{ type: 'head_wither_angle_asymmetry', details: { meanLeftAngle: 40, meanRightAngle: 42.5 }, shown: '2.5°' },
		{
			type: 'head_wither_angle_asymmetry',
			details: { metric: 'pctOfVerticalRange', symmetryIndex: -14.26 },
			shown: '14.3%'
		},
		{
			type: 'head_vertical_asymmetry',
			details: { metric: 'pctOfVerticalRange', symmetryIndex: '7.04' },
			shown: '7.0%'
		},
		{ type: 'pelvic_asymmetry', details: { symmetryIndex: 9 }, shown: '' },
		{ type: 'front_leg_angle', details: { angleDifference: 4.44 }, shown: '4.4°' },
		{ type: 'stride_length', details: { symmetryIndex: -12.25 }, shown: '12.3%' },
		{ type: 'stride_length', details: null, shown: '' }
	])('$type shows "$shown"', ({ type, details, shown }) => {
		expect(anomalyValueText({ anomalyType: type, details }, 'en')).toBe(shown);
	});
});

describe('leg diagram colours', () => {
	it.each([
		{ status: 2, colored: false, fill: '#ef4444' },
		{ status: 3, colored: true, fill: '#f97316' },
		{ status: 4, colored: false, fill: '#f97316' },
		{ status: 5, colored: false, fill: '#9ca3af' },
		{ status: 0, colored: true, fill: '#ff964f' },
		{ status: 9, colored: false, fill: 'transparent' }
	])('status $status, colour flag $colored → $fill', ({ status, colored, fill }) => {
		expect(diagramLegColor(status, 'leftFront', colored)).toBe(fill);
	});

	it('derives status codes from severities', () => {
		expect(['grey', 'severe', 'moderate', 'mild', 'none', undefined].map(legStatusCode)).toEqual([5, 2, 3, 3, 1, 1]);
	});
});

describe('insight lines', () => {
	it('puts parameter values in bold and upper-cases the first letter, also when a parameter leads', () => {
		const line: InsightLine = { key: 'k.leads', params: { gait: { key: 'gaits.trot' } } };
		expect(richSegments(line, t, 'en-US')).toEqual([
			{ text: 'Trot', bold: true },
			{ text: ' looks even', bold: false }
		]);
		expect(plainText(line, t, 'en-US')).toBe('Trot looks even');
	});

	it('joins key lists and dates as a list in the language', () => {
		const line: InsightLine = {
			key: 'k.inside',
			params: { legs: { keys: ['legs.lf', 'legs.rh'] }, dates: { dates: ['2026-03-01', '2026-04-12'] } }
		};
		expect(plainText(line, t, 'en-US')).toBe('Seen in left front and right hind on Mar 1 and Apr 12');
		expect(plainText(line, t, 'de-DE')).toBe('Seen in left front und right hind on 1. März und 12. Apr.');
	});

	it.each([
		['en-US', 'A difference of 3.5°'],
		['de-DE', 'A difference of 3,5°'],
		['fr-FR', 'A difference of 3,5°']
	])('writes a measured value with the decimal sign of %s', (locale, shown) => {
		const line: InsightLine = { key: 'k.value', params: { diff: { decimal: 3.5, digits: 1 } } };
		expect(plainText(line, t, locale)).toBe(shown);
		expect(richSegments(line, t, locale).find((s) => s.bold)?.text).toBe(shown.slice(16, 19));
	});

	it('groups detail lines with the line before them, a leading detail line starting its own group', () => {
		const l = (key: string, detail = false): InsightLine => ({ key, detail });
		expect(
			groupLines([l('a', true), l('b', true), l('c', true), l('d', true), l('e'), l('f', true)]).map((g) =>
				g.map((x) => x.key)
			)
		).toEqual([
			['a', 'b', 'c', 'd'],
			['e', 'f']
		]);
	});
});

describe('long series', () => {
	it('keeps every extreme of each pixel column and the gaps', () => {
		const values = Float64Array.from({ length: 36_000 }, (_, i) => Math.sin(i / 50) * 10 + (i === 12_345 ? 500 : 0));
		values[20_000] = NaN;
		const points = decimateMinMax(values, 800);
		expect(points.length).toBeLessThan(4 * 800 + 10);
		expect(Math.max(...points.map((p) => p.y).filter(Number.isFinite))).toBe(values[12_345]);
		expect(points.some((p) => p.x === 20_000 && Number.isNaN(p.y))).toBe(true);
		expect(points.every((p, i) => i === 0 || p.x > points[i - 1].x)).toBe(true);
	});

	it('widens a flat series and ignores what is not finite', () => {
		expect(valueDomain([[3, 3, NaN]])).toEqual([2, 4]);
		expect(valueDomain([[], [NaN]])).toEqual([0, 1]);
	});
});
