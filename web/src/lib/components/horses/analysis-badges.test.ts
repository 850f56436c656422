import { describe, expect, it } from 'vitest';
import { findingStatus, gaitBadge } from './analysis-badges';

describe('analysis badges', () => {
	it.each([
		['trot', 'yellow', 'analyses.gaits.trot'],
		['gallop', 'red', 'analyses.gaits.gallop'],
		['unknown', 'gray', 'analyses.gaits.unknown'],
		['tölt', 'outline', null]
	])('gait %j is a %s badge', (gait, variant, key) => {
		expect(gaitBadge(gait)).toMatchObject({ variant, key });
	});

	it.each([
		[2, 'grey', 'detected'],
		['2', null, 'detected'],
		['abc', null, 'none'],
		[0, 'watch', 'watch'],
		[3, 'none', 'none'],
		[undefined, undefined, 'none']
	])('%j anomalies at level %j show %s', (anomalies, level, status) => {
		expect(findingStatus(anomalies, level)).toBe(status);
	});
});
