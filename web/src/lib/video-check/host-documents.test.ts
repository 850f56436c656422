// The rules on documents that the host's check wrote for generated clips
// (tools/gen_check_fixtures.py: velmora-check with the colour-tracking test
// model), made by the build into build/check-fixtures/.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildDir, builtFileAvailable } from '$lib/host/real-host';
import * as appearance from './appearance';
import { chooseTwoPassSegment, effectiveLengthMs } from './clip';
import { buildCheckReport } from './engine';
import { displayedCheckMessages } from './messages';
import type { FrameValidationResult } from './report';

const fixtures = join(buildDir(), 'check-fixtures');
const generated = builtFileAvailable(join(fixtures, '.stamp'), 'the video check’s documents of generated clips');
const generatedDocument = (name: string): unknown =>
	generated ? JSON.parse(readFileSync(join(fixtures, `${name}.json`), 'utf8')) : undefined;
const twoPassDocument = generatedDocument('two-pass');
const panDocument = generatedDocument('pan');
const riderDocument = generatedDocument('rider');
const darkDocument = generatedDocument('dark');

const reportOf = (doc: unknown) => buildCheckReport(doc as FrameValidationResult, {}, appearance);
const shown = (doc: unknown) => displayedCheckMessages(reportOf(doc)).map((m) => `${m.severity} ${m.code}`);

describe.skipIf(!generated)('documents of the host’s check', () => {
	it('finds one pass each way in the two-pass clip and a segment with a cut over the empty middle', () => {
		const report = reportOf(twoPassDocument);
		expect(report.passes.map((p) => [p.direction, p.enteredFromEdge, p.exitedFromEdge])).toEqual([
			['leftToRight', true, true],
			['rightToLeft', true, true]
		]);
		expect(report.startedInside).toBe(false);
		expect(report.endedInside).toBe(false);
		const segment = chooseTwoPassSegment(report)!;
		expect(segment.cutStartMs).toBeDefined();
		// The horse is away from about 3.5 s to 7 s of the 11 s clip.
		expect(segment.cutStartMs!).toBeGreaterThan(3500);
		expect(segment.cutEndMs!).toBeLessThan(7000);
		expect(segment.startMs).toBeLessThan(1000);
		expect(segment.endMs).toBeGreaterThan(10000);
		expect(effectiveLengthMs(segment)).toBeGreaterThanOrEqual(5000);
		expect(shown(twoPassDocument)).toEqual(['info bothDirectionsDetected']);
	});

	it('measures a still camera on the probes of the two-pass clip', () => {
		const report = reportOf(twoPassDocument);
		expect(report.cameraShake).toBeDefined();
		expect(report.cameraShake!.probes).toBeGreaterThanOrEqual(4);
		expect(report.cameraShake!.median).toBeLessThan(20);
		expect(report.cameraShake!.drift).toBeLessThan(0.06);
	});

	it('calls a slowly panning camera moved, by its drift, on the host’s probes', () => {
		const report = reportOf(panDocument);
		expect(report.cameraShake!.drift).toBeGreaterThan(0.06);
		expect(report.cameraShake!.median).toBeLessThan(20);
		expect(report.warnings.at(-1)).toEqual({ severity: 'error', code: 'cameraMoved' });
	});

	it('stops at the rider in the rider clip', () => {
		expect(shown(riderDocument)).toEqual(['error mountingHorseUnsupported']);
	});

	it('calls the dark clip too dark', () => {
		const report = reportOf(darkDocument);
		expect(report.backgroundContrast!.lightness).toBeLessThan(25);
		expect(shown(darkDocument)).toContain('error videoTooDark');
	});
});
