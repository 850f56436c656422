import { describe, expect, it } from 'vitest';
import { fillPlaceholders, type MessageParams } from '$lib/i18n';
import english from '$lib/i18n/locales/en.json';
import { lookupText } from '$lib/i18n/catalogue';
import { makeGaitResult } from '../../../../tools/gen_gait_result.mjs';
import {
	buildComparedAnalysis,
	combineTrends,
	compareAnalyses,
	compareFinding,
	comparisonText,
	type ComparedAnalysis
} from './comparison';
import type { InsightReport, SidedFinding } from './report';

const t = (key: string, params?: MessageParams) => fillPlaceholders(lookupText(english, key) ?? key, params ?? {});
const none: SidedFinding = { severity: 'none', side: null };

/** A compared analysis with just the findings and summary the comparison reads. */
function compared(
	date: string,
	{
		front = none,
		hind = none,
		reachFront = none as SidedFinding | null,
		reachHind = none as SidedFinding | null,
		summary = 'none',
		warning = false
	} = {}
): ComparedAnalysis {
	const insights = {
		summary: { severity: summary, areas: [], nextSteps: [], notes: [] },
		findings: { head: { front, hind }, reach: { front: reachFront, hind: reachHind } }
	} as unknown as InsightReport;
	return { date, insights, hasWarning: warning, lowQuality: false } as ComparedAnalysis;
}
const run = (all: ComparedAnalysis[], a = all[0], b = all[all.length - 1]) =>
	compareAnalyses(all, a, b, { horseName: 'Stella', formatDate: (d) => d.slice(0, 10) });
const lf = (severity: string): SidedFinding => ({ severity: severity as SidedFinding['severity'], side: 'left' });
const rf = (severity: string): SidedFinding => ({ severity: severity as SidedFinding['severity'], side: 'right' });

describe('comparing two analyses', () => {
	it('calls a moderate head finding that moved from left to right front mixed, and says so', () => {
		const c = run([
			compared('2026-01-01T10:00:00Z', { front: lf('moderate') }),
			compared('2026-02-01T10:00:00Z', { front: rf('moderate') })
		]);
		expect(c.areas[0]).toMatchObject({ area: 'headBobbing', trend: 'mixed' });
		expect(c.areas[0].lines[0].key).toBe('compare.insights.finding.sideChanged');
		expect(comparisonText(c.areas[0].lines[0], t)).toBe(
			'Head movement: the difference was on the left front leg and is now on the right front leg (uncertain).'
		);
		expect(c.notes.map((n) => n.key)).toEqual(['compare.insights.notes.sideChanged']);
	});

	it('calls the head improved and the reach worsened mixed, with a new scan as the next step', () => {
		const c = run([
			compared('2026-01-01T10:00:00Z', { front: lf('severe'), reachFront: lf('none') }),
			compared('2026-02-01T10:00:00Z', { front: lf('moderate'), reachFront: lf('moderate'), summary: 'moderate' })
		]);
		expect(c.trend).toBe('mixed');
		expect(c.headline.key).toBe('compare.insights.headline.mixed');
		expect(c.nextSteps.map((s) => s.key)).toEqual(['analysisDetails.insights.nextSteps.rescan']);
	});

	it.each([
		{
			name: 'severe and improved: confirm',
			before: 'severe',
			after: 'moderate',
			summary: 'severe',
			step: 'compare.insights.nextSteps.confirm'
		},
		{
			name: 'severe and unchanged: vet',
			before: 'severe',
			after: 'severe',
			summary: 'severe',
			step: 'compare.insights.nextSteps.vet'
		},
		{
			name: 'even and even: monitor',
			before: 'none',
			after: 'none',
			summary: 'none',
			step: 'analysisDetails.insights.nextSteps.monitor'
		}
	])('$name', ({ before, after, summary, step }) => {
		const c = run([
			compared('2026-01-01T10:00:00Z', { front: lf(before) }),
			compared('2026-03-01T10:00:00Z', { front: lf(after), summary })
		]);
		expect(c.nextSteps).toHaveLength(1);
		expect(c.nextSteps[0].key).toBe(step);
	});

	it('counts mild and moderate on one side as unchanged, both ways', () => {
		expect(compareFinding('head', 'front', lf('mild'), lf('moderate')).trend).toBe('unchanged');
		expect(compareFinding('head', 'front', lf('moderate'), lf('mild')).line.key).toBe(
			'compare.insights.finding.unchanged'
		);
	});

	it('notes two analyses 23 hours apart on different days as the same day', () => {
		const c = run([compared('2026-01-01T20:00:00Z'), compared('2026-01-02T19:00:00Z')]);
		expect(c.notes.map((n) => n.key)).toEqual(['compare.insights.notes.sameDay']);
		expect(run([compared('2026-01-01T20:00:00Z'), compared('2026-01-02T20:00:00Z')]).notes).toEqual([]);
	});

	it('spans the whole set in the period line, whichever pair is chosen', () => {
		const all = [
			compared('2026-01-01T10:00:00Z', { summary: 'severe' }),
			compared('2026-02-01T10:00:00Z', { summary: 'none' }),
			compared('2026-03-01T10:00:00Z', { summary: 'moderate' })
		];
		const c = run(all, all[0], all[1]);
		expect(c.period).toMatchObject({
			key: 'compare.insights.period.improved',
			params: { count: 3, date: '2026-01-01' }
		});
		expect(run(all.slice(0, 2)).period).toBeUndefined();
	});

	it('without findings on either side is not comparable', () => {
		const c = run([
			compared('2026-01-01T10:00:00Z', { reachFront: null, reachHind: null }),
			compared('2026-05-01T10:00:00Z', { reachFront: null, reachHind: null })
		]);
		expect(c.areas[1]).toMatchObject({ trend: 'noData' });
		expect(c.areas[1].lines[0].severity).toBeUndefined();
		expect(combineTrends(['noData', 'noData'])).toBe('noData');
		expect(combineTrends(['improved', 'unchanged', 'noData'])).toBe('improved');
	});
});

describe('a compared analysis from a record and its document', () => {
	it('keeps the record’s identity over the document and derives the measurements', () => {
		const doc = {
			...makeGaitResult(),
			createdAt: 'doc-date',
			gait: 'trot',
			headNoseAngles: [{ angle: 10 }, { angle: 20 }]
		};
		const a = buildComparedAnalysis(
			'a-1',
			{ analysisId: 'a-1', createdAt: '2026-02-01T10:00:00Z', gait: 'walk', resultVersion: 2 },
			doc
		);
		expect(a).toMatchObject({ id: 'a-1', date: '2026-02-01T10:00:00Z', gait: 'walk', resultVersion: 2 });
		expect(a.insights.findings.head.front.side).toBe('left');
		expect(a.headNoseStats).toEqual({ mean: 15, min: 10, max: 20, stdDev: 5 });
		expect(a.frontLeft).toMatchObject({ count: 12 });
		expect(a.headWitherStats).not.toBeNull();
		expect(a.joints.reliable).toBe(true);
	});

	it('keeps what the record alone gives when there is no document', () => {
		const a = buildComparedAnalysis('a-2', { analysisId: 'a-2', createdAt: '2026-02-01T10:00:00Z' }, null);
		expect(a).toMatchObject({
			headWitherStats: null,
			frontLeft: undefined,
			headNoseStats: undefined,
			resultVersion: 0
		});
		expect(a.insights.findings.reach).toEqual({ front: null, hind: null });
	});
});
