import { describe, expect, it } from 'vitest';
import { computeTableLayout, type Measurements } from './layout';
import { analysesProfile, horsesProfile, sampleDates } from './profiles';

const t = (key: string) => key;

// Measured widths as a real page might give them (px, with their extra room).
const analysesMeasured: Measurements = {
	'desktop:createdAt': 150,
	'desktop:horse': 70,
	'desktop:videoLength': 90,
	'desktop:gait': 96,
	'desktop:anomaliesDetected': 110,
	'desktop:status': 140,
	'desktop:quality': 100,
	'desktop:actions': 80,
	'compact:createdAt': 70,
	'compact:horse': 60,
	'compact:anomaliesDetected': 110,
	'compact:actions': 80
};
// Desktop natural total: 150 + 160 + 90 + 96 + 110 + 140 + 100 + 84 = 930.
// Compact natural total: 76 + 96 + 110 + 84 = 366; with the anomalies icon 292.

describe('analyses table layout', () => {
	it.each([
		{ width: 1200, compact: false, icons: [], createdAt: 150, horse: 160 + 270 },
		{ width: 930, compact: false, icons: [], createdAt: 150, horse: 160 },
		{ width: 929, compact: true, icons: [], createdAt: 76, horse: 96 + (929 - 366) },
		{ width: 366, compact: true, icons: [], createdAt: 76, horse: 96 },
		{ width: 300, compact: true, icons: ['anomaliesDetected'], createdAt: 76, horse: 96 + 8 },
		// 292 wanted, 272 there: the date gives 20 × 6/46 → 3, the horse 17 of its 40.
		{ width: 272, compact: true, icons: ['anomaliesDetected'], createdAt: 73, horse: 79 },
		// Neither goes below 56 px nor below its own measured content (date 70, horse 60).
		{ width: 100, compact: true, icons: ['anomaliesDetected'], createdAt: 70, horse: 60 }
	])('$width px: compact $compact, icons $icons', ({ width, compact, icons, createdAt, horse }) => {
		const layout = computeTableLayout(width, analysesProfile(t), analysesMeasured);
		expect(layout.compact).toBe(compact);
		expect([...layout.icons]).toEqual(icons);
		expect(layout.widths.createdAt).toBe(createdAt);
		expect(layout.widths.horse).toBe(horse);
	});

	it('keeps 32 px for the compare column, so it turns compact 32 px earlier', () => {
		expect(computeTableLayout(930, analysesProfile(t), analysesMeasured).compact).toBe(false);
		expect(computeTableLayout(930, analysesProfile(t, { compare: true }), analysesMeasured).compact).toBe(true);
		expect(computeTableLayout(962, analysesProfile(t, { compare: true }), analysesMeasured).compact).toBe(false);
	});

	it('has no horse column when the table shows one horse, and the spare width goes nowhere', () => {
		const layout = computeTableLayout(1200, analysesProfile(t, { horse: false }), analysesMeasured);
		expect(layout.widths.horse).toBeUndefined();
		expect(Object.values(layout.widths).reduce((a, b) => a + b, 0)).toBe(770);
	});

	it('lays out every cell compact before anything is measured and unmeasured columns take their minimum', () => {
		const layout = computeTableLayout(500, analysesProfile(t), {});
		expect(layout.compact).toBe(true);
		expect(layout.widths.createdAt).toBe(76);
	});
});

describe('horses table layout', () => {
	const measured: Measurements = { 'desktop:name': 100, 'desktop:breed': 90, 'desktop:createdAt': 110 };
	// Natural: image 64, name 120, age 56, gender 80, breed 100, color 80, created 110, actions 88 = 698.
	it.each([
		{ width: 698, name: 120, breed: 100 },
		{ width: 699, name: 120, breed: 101 },
		{ width: 700, name: 121, breed: 101 },
		{ width: 798, name: 120 + 66, breed: 100 + 34 }
	])('splits $width px of box 2:1 between name and breed, breed taking the rest', ({ width, name, breed }) => {
		const layout = computeTableLayout(width, horsesProfile(t), measured);
		expect(layout.compact).toBe(false);
		expect(layout.widths.name).toBe(name);
		expect(layout.widths.breed).toBe(breed);
		expect(Object.values(layout.widths).reduce((a, b) => a + b, 0)).toBe(width);
	});

	it('shares spare width among all three flexible columns when administrators are shown', () => {
		// Natural 818 with the administrator column; 200 px spare: name 2/4, then breed 1/2 of the rest.
		const layout = computeTableLayout(1018, horsesProfile(t, { administrator: true }), measured);
		expect([layout.widths.name, layout.widths.breed, layout.widths.administratorName]).toEqual([220, 150, 170]);
	});

	it('narrows the actions column and asks for the select button in analyse mode', () => {
		const profile = horsesProfile(t, { analyze: true });
		expect(profile.desktop.at(-1)).toMatchObject({ minimum: 48, values: ['common.select'], valueExtra: 42 });
		expect(profile.compact.at(-1)).toEqual({ id: 'actions', label: 'horses.horsesTable.header.actions', minimum: 48 });
	});
});

describe('sample dates', () => {
	it('are the 28th of every month of 2026 just before midnight', () => {
		const dates = sampleDates();
		expect(dates.map((d) => d.getMonth())).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
		expect(dates.every((d) => d.getFullYear() === 2026 && d.getDate() === 28 && d.getHours() === 23)).toBe(true);
	});
});

it.each(['en-US', 'de-DE', 'fr-FR'])(
	'the narrow analyses table measures its dates as it shows them (%s: the full year)',
	(locale) => {
		const dates = analysesProfile((k) => k, { locale }).compact.find((c) => c.id === 'createdAt')!.values!;
		const shown = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'numeric', day: 'numeric' });
		expect(dates).toEqual(sampleDates().map((d) => shown.format(d)));
		expect(dates.every((d) => /\d{4}/.test(d))).toBe(true);
	}
);
