// What the home page's first two cards pick from the horses and analyses.
import { describe, expect, it } from 'vitest';
import {
	anomalyCount,
	formatBreed,
	horseAge,
	horseInEvidence,
	newestFinishedAnalysis,
	type HomeAnalysis,
	type HomeHorse
} from './home-rules';

const horse = (horseId: string, patch: Partial<HomeHorse> = {}): HomeHorse => ({ horseId, name: horseId, ...patch });
const analysis = (analysisId: string, horseId: string, status: string, createdAt: string): HomeAnalysis => ({
	analysisId,
	horseId,
	status,
	createdAt
});

describe('the horse in evidence', () => {
	it.each<[string, HomeHorse[], HomeAnalysis[], string | null]>([
		['only shared horses and no analysis', [horse('s', { isShared: true })], [], null],
		[
			'two own horses with two finished analyses each: the first listed',
			[horse('b'), horse('a')],
			[
				analysis('1', 'a', 'completed', '2025-01-01T00:00:00'),
				analysis('2', 'a', 'warning', '2025-01-02T00:00:00'),
				analysis('3', 'b', 'completed', '2025-01-03T00:00:00'),
				analysis('4', 'b', 'completed', '2025-01-04T00:00:00')
			],
			'b'
		],
		[
			'the own horse with most finished analyses, unfinished ones not counted',
			[horse('a'), horse('b')],
			[
				analysis('1', 'a', 'failed', '2025-01-01T00:00:00'),
				analysis('2', 'a', 'processing', '2025-01-01T00:00:00'),
				analysis('3', 'b', 'completed', '2025-01-01T00:00:00')
			],
			'b'
		],
		[
			'finished analyses only of a shared horse: the first own horse',
			[
				horse('s', { isShared: true }),
				horse('x', { createdAt: '2024-01-01T00:00:00' }),
				horse('y', { createdAt: '2020-01-01T00:00:00' })
			],
			[analysis('1', 's', 'completed', '2025-01-01T00:00:00')],
			'x'
		],
		[
			'no finished analysis: the oldest own horse',
			[horse('new', { createdAt: '2024-05-01T00:00:00' }), horse('old', { createdAt: '2021-05-01T00:00:00' })],
			[],
			'old'
		]
	])('%s', (_name, horses, analyses, expected) => {
		expect(horseInEvidence(horses, analyses)?.horseId ?? null).toBe(expected);
	});
});

describe('the last analysis', () => {
	it('is the finished one created last, read as UTC', () => {
		const list = [
			analysis('old', 'a', 'completed', '2025-03-01T23:00:00'),
			analysis('new', 'gone', 'warning', '2025-03-02T01:00:00'),
			analysis('newer-but-failed', 'a', 'failed', '2025-03-03T00:00:00')
		];
		expect(newestFinishedAnalysis(list)?.analysisId).toBe('new');
		expect(newestFinishedAnalysis([analysis('p', 'a', 'pending', '2025-01-01')])).toBeNull();
	});

	it.each<[string, Partial<HomeAnalysis>, number | null]>([
		['the anomalies list', { anomalies: [1, 2, 3], anomaliesDetected: 9 }, 3],
		['the detected count', { anomaliesDetected: 2 }, 2],
		['neither', {}, null]
	])('counts anomalies from %s', (_name, patch, count) => {
		expect(anomalyCount({ analysisId: 'x', ...patch })).toBe(count);
	});
});

describe('horse facts', () => {
	it('writes the breed with one capital and counts an age of 0 as an age', () => {
		expect(formatBreed('hANOVERIAN')).toBe('Hanoverian');
		expect(formatBreed(undefined)).toBe('');
		expect(horseAge(horse('a', { age: 0 }))).toBe(0);
		expect(horseAge(horse('a', { dateOfBirth: '2016-04-02' }), new Date('2026-04-01T12:00:00Z'))).toBe(9);
		expect(horseAge(horse('a', { dateOfBirth: '2016-04-02' }), new Date('2026-04-02T12:00:00Z'))).toBe(10);
		expect(horseAge(horse('a'))).toBeNull();
	});
});
