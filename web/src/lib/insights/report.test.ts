import { describe, expect, it } from 'vitest';
import { makeGaitResult } from '../../../../tools/gen_gait_result.mjs';
import { buildInsightInput, type JointItem } from './engine';
import { buildInsightReport, pickVariant, type InsightLine } from './report';

const P = 'analysisDetails.insights.';
const keys = (lines: InsightLine[]) => lines.map((l) => l.key.slice(P.length));
const report = (view: Record<string, unknown>, name: string | null = 'Stella') =>
	buildInsightReport(buildInsightInput(view, name));
const walk = (extra: Record<string, unknown> = {}) => ({
	analysisId: 'a-1',
	gait: 'walk',
	...makeGaitResult(),
	...extra
});

describe('pickVariant', () => {
	it('hashes the text by 31 modulo 2^32 and stays stable', () => {
		expect(pickVariant('abc', ['one', 'two', 'three'])).toBe('one'); // 96354 % 3 = 0
		const id = 'an-77:vet';
		expect(pickVariant(id, [1, 2, 3])).toBe(pickVariant(id, [1, 2, 3]));
		expect(pickVariant('x'.repeat(200), [0, 1, 2, 3, 4])).toBe(pickVariant('x'.repeat(200), [0, 1, 2, 3, 4]));
	});
});

describe('the report of a walk lame on the left fore', () => {
	const r = report(walk());

	it('gives the mean swing of each leg to one decimal, without float noise', () => {
		const numbers = JSON.stringify(r.sections.legReach).match(/\d+\.\d+/g) ?? [];
		expect(numbers.length).toBeGreaterThan(0);
		for (const n of numbers) expect(n).toMatch(/^\d+\.\d$/);
	});

	it('summarises a moderate head and reach finding on the left front and suggests a new scan', () => {
		expect(r.summary.severity).toBe('moderate');
		expect(r.summary.areas.map((a) => [a.area, a.severity])).toEqual([
			['headBobbing', r.sections.headBobbing.severity],
			['legReach', 'moderate'],
			['joints', 'none']
		]);
		expect(r.findings.head.front.side).toBe('left');
		expect(r.findings.reach.front).toEqual({ severity: 'moderate', side: 'left' });
		expect(keys(r.summary.nextSteps)).toEqual([
			'nextSteps.rescan',
			'nextSteps.conditions.add',
			'nextSteps.repeatFindings'
		]);
	});

	it('names the leg in the head section and writes the measurement with one decimal', () => {
		const [first, second] = r.sections.headBobbing.lines;
		expect(first.key).toMatch(/head\.front\.(moderate|severe)$/);
		expect(first.params).toEqual({ name: 'Stella', leg: { key: P + 'legs.leftFront' } });
		expect(second.key).toBe(P + 'head.frontValue');
		expect(second.params!.diff).toEqual({ decimal: expect.any(Number), digits: 1 });
		expect(second.detail).toBe(true);
	});

	it('gives the same curiosity lines and vet variant to the same analysis every time', () => {
		const again = report(walk());
		expect(again.sections.joints.curiosity).toEqual(r.sections.joints.curiosity);
		expect(again).toEqual(r);
	});
});

describe('report rules', () => {
	it('calls a horse without a name "your horse"', () => {
		const r = report(walk(), '   ');
		expect(r.sections.headBobbing.lines[0].params!.name).toEqual({ key: P + 'yourHorse' });
	});

	it.each([
		['canter', ['notes.gait.other']],
		['unknown', ['notes.gait.unknown']],
		[undefined, []],
		['trot', []]
	])('gait %s adds notes %j', (gait, notes) => {
		expect(keys(report({ analysisId: 'g', gait }).summary.notes)).toEqual(notes);
	});

	it('takes a red joint verdict from the server as a severe summary with a vet next step', () => {
		const r = report({ analysisId: 'r', findings: JSON.stringify({ jointVerdict: 'red' }) });
		expect(r.summary.severity).toBe('severe');
		expect(keys(r.summary.nextSteps)[0]).toMatch(/^nextSteps\.vet(Two|Three)?$/);
	});

	it('leaves an orange verdict alone out of the summary but not out of the joint section', () => {
		const r = report({ analysisId: 'o', findings: { jointVerdict: 'orange' } });
		expect(r.summary.severity).toBe('none');
		expect(r.sections.joints.severity).toBe('moderate');
		expect(keys(r.summary.nextSteps).at(-1)).toBe('nextSteps.repeatFindings');
	});

	it('without joint items has two areas, one joint line and the one-direction note', () => {
		const r = report({ analysisId: 'n', gait: 'walk' });
		expect(r.summary.areas.map((a) => a.area)).toEqual(['headBobbing', 'legReach']);
		expect(keys(r.sections.joints.lines)).toEqual(['joints.noData']);
		expect(keys(r.sections.joints.notes).at(-1)).toBe('notes.oneDirection');
		expect(keys(r.sections.legReach.lines)).toEqual(['reach.noData']);
		expect(keys(r.summary.areas[1].lines)).toEqual(['report.reachNoData']);
	});

	it('writes lines for the three joints furthest beyond their usual range', () => {
		const metric = (diff: number, usualRange: number) => ({
			left: 1,
			right: 2,
			diff,
			measuredDiff: diff,
			se: 0,
			usualRange,
			beyondUsual: true,
			side: 'left' as const
		});
		const item = (joint: string, ratio: number): JointItem => ({
			joint: joint as JointItem['joint'],
			pair: 'front',
			metrics: { open: metric(ratio * 2, 2), closed: null, range: null },
			beyond: 'open',
			side: 'left'
		});
		const input = buildInsightInput({ analysisId: 'j' }, 'Stella');
		input.joints = {
			reliable: true,
			anyBeyond: true,
			items: [item('Shoulder', 1.5), item('Elbow', 3), item('Carpus', 2), item('Hip', 2.5), item('Stifle', 1.2)]
		};
		const lines = buildInsightReport(input).sections.joints.lines.filter(
			(l) => !l.detail && l.key.endsWith('opensLess')
		);
		expect(lines.map((l) => (l.params!.joint as { key: string }).key.split('.').at(-1))).toEqual([
			'Elbow',
			'Hip',
			'Carpus'
		]);
	});
});
