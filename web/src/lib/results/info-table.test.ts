import { describe, expect, it } from 'vitest';
import {
	cameraKey,
	confidencePercent,
	fpsBadge,
	isAdminProfile,
	negativeFactors,
	notePlaceholderKey,
	notePreview,
	noteToSave
} from './info-table';
import { conditionChange, currentChoice, noteChange, showsConditionNote } from './conditions';

describe('the information table rows', () => {
	it.each([
		[0.996, 100],
		[1.2, 100],
		[0.5, 50],
		[0, null],
		[undefined, null]
	])('gait confidence %s shows %s', (value, shown) => {
		expect(confidencePercent(value)).toBe(shown);
	});

	it.each([
		[60, '60 fps', 'green'],
		[55, '55 fps', 'green'],
		[54.6, '55 fps', 'amber'],
		[25, '25 fps', 'amber'],
		[24.9, '25 fps', 'red']
	])('frame rate %s reads "%s" in %s', (fps, text, tone) => {
		expect(fpsBadge(fps)).toEqual({ text, tone });
	});

	it.each([0, undefined, Number.NaN])('frame rate %s hides the row', (fps) => {
		expect(fpsBadge(fps)).toBeNull();
	});

	it.each([
		['stationary', null],
		['moving', 'analysisComponents.infoTable.cameraTracking'],
		['tracking', 'analysisComponents.infoTable.cameraTracking'],
		['panning', 'analysisComponents.infoTable.cameraMixed'],
		[undefined, null]
	])('camera type %s', (type, key) => {
		expect(cameraKey(type)).toBe(key);
	});

	it('lists only the factors that lowered a score, in order', () => {
		const score = {
			factors: [
				{ impact: 'negative', message: 'a' },
				{ impact: 'positive', message: 'b' },
				{ impact: 'negative', message: 'c' }
			]
		};
		expect(negativeFactors(score).map((f) => f.message)).toEqual(['a', 'c']);
		expect(negativeFactors(null)).toEqual([]);
	});

	it.each([
		[{ userRoles: [{ roleName: 'Admin' }] }, true],
		[{ userRoles: [{ roleName: 'SuperAdmin' }] }, true],
		[{ userRoles: [{ roleName: 'admin' }] }, false],
		[{}, false]
	])('administrator test %#', (profile, admin) => {
		expect(isAdminProfile(profile)).toBe(admin);
	});
});

describe('the note', () => {
	it.each([
		['a'.repeat(100), 'a'.repeat(100), null],
		['a'.repeat(101), `${'a'.repeat(100)}…`, 'a'.repeat(101)]
	])('a note of %#: 100 characters show whole, 101 are cut', (note, text, full) => {
		expect(notePreview(note)).toEqual({ text, full });
	});

	it('never cuts a character in two', () => {
		expect(notePreview(`${'a'.repeat(99)}🐴🐴`)!.text).toBe(`${'a'.repeat(99)}🐴…`);
	});

	it.each([
		['   ', null],
		['', null],
		['  left fore  ', 'left fore']
	])('saving "%s" sends %s', (edited, sent) => {
		expect(noteToSave(edited)).toBe(sent);
	});

	it.each([
		[{ nerveBlock: true, flexionTest: true }, 'analysisComponents.conditions.nerveBlockNotePlaceholder'],
		[{ flexionTest: true }, 'analysisComponents.conditions.flexionTestNotePlaceholder'],
		[{}, 'analysisComponents.infoTable.notePlaceholder']
	])('placeholder %#', (record, key) => {
		expect(notePlaceholderKey(record)).toBe(key);
	});
});

describe('the recording conditions', () => {
	it.each([
		['releasing the pressed Yes', { nerveBlock: true }, 'nerveBlock', null, { nerveBlock: null }],
		['pressing No', { nerveBlock: true }, 'nerveBlock', 'no', { nerveBlock: false }],
		['pressing Yes on an unset field', {}, 'flexionTest', 'yes', { flexionTest: true }],
		['choosing "not given" for shoeing', { shoeing: 'due' }, 'shoeing', null, { shoeing: null }],
		['a new surface', { surface: 'soft' }, 'surface', 'hard', { surface: 'hard' }],
		['the choice already set', { surface: 'soft' }, 'surface', 'soft', null],
		['unsetting an unset field', {}, 'warmUp', null, null],
		['No when false is stored', { nerveBlock: false }, 'nerveBlock', 'no', null]
	] as const)('%s', (_, record, field, choice, change) => {
		expect(conditionChange({ analysisId: 'a', ...record }, field, choice)).toEqual(change);
	});

	it('reads booleans as yes and no, and missing values as unset', () => {
		expect([true, false, null, undefined].map((v) => currentChoice({ nerveBlock: v }, 'nerveBlock'))).toEqual([
			'yes',
			'no',
			null,
			null
		]);
	});

	it.each([
		['blanks over an empty note', { note: '' }, '   ', null],
		['blanks over a stored note', { note: 'lame' }, '  ', { note: null }],
		['the same note with blanks', { note: 'lame' }, ' lame ', null],
		['a new note', {}, ' lame left ', { note: 'lame left' }]
	])('note on blur: %s', (_, record, text, change) => {
		expect(noteChange(record, text)).toEqual(change);
	});

	it.each([
		[{ nerveBlock: true }, true],
		[{ flexionTest: true }, true],
		[{ nerveBlock: false, flexionTest: null }, false]
	])('the form shows the note area %#', (record, shown) => {
		expect(showsConditionNote(record)).toBe(shown);
	});
});
