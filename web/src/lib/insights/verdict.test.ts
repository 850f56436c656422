import { describe, expect, it } from 'vitest';
import { makeGaitResult } from '../../../../tools/gen_gait_result.mjs';
import { analysisFindingLevel } from './engine';
import { analysisVerdict, verdictProps } from './verdict';

// A walk lame on the left fore: its document alone says "watch" or "detected".
const lame = { gait: 'walk', ...makeGaitResult({}) } as Record<string, unknown>;
const lameLevel = analysisFindingLevel(lame);

describe('analysisVerdict: no data is never "no findings"', () => {
	it.each([
		['still processing', { status: 'processing' }, undefined, null],
		['waiting in the queue', { status: 'in_queue', anomaliesDetected: 0 }, undefined, null],
		['pending', { status: 'pending', findingLevel: 'none' }, undefined, null],
		['failed', { status: 'failed', anomaliesDetected: 0 }, undefined, null],
		[
			'a step count of 0 fails it',
			{ status: 'completed', steps: { a: 0, b: 3 }, findingLevel: 'none' },
			undefined,
			null
		],
		['finished, nothing named, no document read', { status: 'completed' }, undefined, null],
		['finished, an unknown level and no count', { status: 'completed', findingLevel: 'normal' }, undefined, null],
		[
			'finished, a count of 0',
			{ status: 'completed', anomaliesDetected: 0 },
			undefined,
			{ level: 'none', anomalies: 0 }
		],
		[
			'finished, a count in text',
			{ status: 'warning', anomaliesDetected: '2' },
			undefined,
			{ level: 'detected', anomalies: 2 }
		],
		[
			'the back end names the level',
			{ status: 'completed', findingLevel: 'watch', anomaliesDetected: 0 },
			undefined,
			{ level: 'watch', anomalies: 0 }
		],
		['no status counts as completed', { findingLevel: 'detected' }, undefined, { level: 'detected', anomalies: null }]
	] as const)('%s', (_name, record, result, expected) => {
		expect(analysisVerdict(record, result)).toEqual(expected);
	});

	it('reads the document when the back end named no level, and the back end wins when it did', () => {
		expect(analysisVerdict({ status: 'completed', anomaliesDetected: 0 }, lame)?.level).toBe(lameLevel);
		expect(lameLevel).not.toBe('none');
		expect(analysisVerdict({ status: 'completed', findingLevel: 'detected' }, lame)?.level).toBe('detected');
	});

	it('gives the list (record only) and the result page (record with its document) the same level when the back end names one', () => {
		const record = { status: 'completed', findingLevel: lameLevel, anomaliesDetected: 1 };
		expect(analysisVerdict(record)?.level).toBe(
			analysisVerdict({ ...record, ...lame, status: 'completed' }, lame)?.level
		);
	});

	it('hands the indicator "unknown" rather than a level when nothing is known', () => {
		expect(verdictProps({ status: 'processing' })).toEqual({ anomalies: null, level: null, unknown: true });
		expect(verdictProps({ status: 'completed', anomaliesDetected: 3 })).toEqual({
			anomalies: 3,
			level: 'detected',
			unknown: false
		});
	});
});
