import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fetchMock = vi.fn();
vi.mock('$lib/host/http', () => ({ fetch: (...args: unknown[]) => fetchMock(...args) }));

import {
	baseJointCalibration,
	CALIBRATION_ETAG_KEY,
	CALIBRATION_STORAGE_KEY,
	compareVersionParts,
	currentJointCalibration,
	isValidJointCalibration,
	loadJointCalibration,
	parseModelVersion,
	resetJointCalibrationForTests,
	selectCalibrationRule
} from './calibration';

const joints = baseJointCalibration.rules[0].joints;
const rule = (id: string, from: string | null, to: string | null) => ({
	id,
	fromModelVersion: from,
	toModelVersion: to,
	joints
});
const doc = (...rules: unknown[]) => ({ revision: 'r', rules });

describe('model versions', () => {
	it.each([
		['V2.10.1-beta', [2, 10, 1]],
		['3.x.1', [3]],
		[' v1.4.0-rc1 ', [1, 4, 0]],
		['1.2+build', [1, 2]],
		['', null],
		['beta', null],
		[undefined, null]
	])('%s parses to %j', (text, parts) => {
		expect(parseModelVersion(text)).toEqual(parts);
	});

	it('compares missing parts as 0', () => {
		expect(compareVersionParts([2, 1], [2, 1, 0])).toBe(0);
		expect(compareVersionParts([1, 9, 9], [2])).toBe(-1);
	});

	it.each([
		['1.4', 'mid'],
		['V1.4.0-rc1', 'mid'],
		['1.9.9', 'mid'],
		['2', 'last'],
		['2.0.0', 'last'],
		['1.3', 'last'],
		[undefined, 'last']
	])('%s takes the rule %s', (version, id) => {
		const calibration = doc(rule('mid', '1.4', '2'), rule('last', null, null)) as never;
		expect(selectCalibrationRule(version, calibration).id).toBe(id);
	});
});

describe('validation', () => {
	it('refuses a document whose last rule is bounded or whose entries are not numbers', () => {
		expect(isValidJointCalibration(doc(rule('a', null, '2')))).toBe(false);
		expect(isValidJointCalibration(doc())).toBe(false);
		const broken = structuredClone(rule('b', null, null));
		(broken.joints.Hock.range as { offset: unknown }).offset = 'x';
		expect(isValidJointCalibration(doc(broken))).toBe(false);
		expect(isValidJointCalibration(doc(rule('ok', null, null)))).toBe(true);
	});
});

describe('loading', () => {
	const fresh = doc(rule('fresh', null, null));
	const reply = (status: number, body?: unknown, etag?: string) =>
		new Response(body === undefined ? null : JSON.stringify(body), { status, headers: etag ? { ETag: etag } : {} });

	beforeEach(() => {
		localStorage.clear();
		resetJointCalibrationForTests();
		fetchMock.mockReset();
	});
	afterEach(() => resetJointCalibrationForTests());

	it('installs and stores a valid document with its ETag, asking without a condition the first time', async () => {
		fetchMock.mockResolvedValue(reply(200, fresh, '"e1"'));
		await loadJointCalibration();
		expect(fetchMock.mock.calls[0][0]).toMatch(/\/calibration\/joints$/);
		expect(fetchMock.mock.calls[0][1].headers).toEqual({});
		expect(currentJointCalibration().rules[0].id).toBe('fresh');
		expect(JSON.parse(localStorage.getItem(CALIBRATION_STORAGE_KEY)!)).toEqual(fresh);
		expect(localStorage.getItem(CALIBRATION_ETAG_KEY)).toBe('"e1"');
	});

	it('uses the stored copy at once and keeps it on 304', async () => {
		localStorage.setItem(CALIBRATION_STORAGE_KEY, JSON.stringify(fresh));
		localStorage.setItem(CALIBRATION_ETAG_KEY, '"e1"');
		fetchMock.mockResolvedValue(reply(304));
		const loading = loadJointCalibration();
		expect(currentJointCalibration().rules[0].id).toBe('fresh');
		await loading;
		expect(fetchMock.mock.calls[0][1].headers).toEqual({ 'If-None-Match': '"e1"' });
		expect(currentJointCalibration().rules[0].id).toBe('fresh');
	});

	it('removes a stored copy that fails, and refuses a served document whose last rule is bounded', async () => {
		localStorage.setItem(CALIBRATION_STORAGE_KEY, '{"rules": []}');
		localStorage.setItem(CALIBRATION_ETAG_KEY, '"old"');
		fetchMock.mockResolvedValue(reply(200, doc(rule('bounded', null, '3'))));
		await loadJointCalibration();
		expect(localStorage.getItem(CALIBRATION_STORAGE_KEY)).toBeNull();
		expect(fetchMock.mock.calls[0][1].headers).toEqual({});
		expect(currentJointCalibration()).toBe(baseJointCalibration);
		expect(localStorage.getItem(CALIBRATION_ETAG_KEY)).toBe('"old"');
	});

	it('never throws and loads once per page', async () => {
		fetchMock.mockRejectedValue(new Error('offline'));
		await expect(loadJointCalibration()).resolves.toBeUndefined();
		await loadJointCalibration();
		expect(fetchMock).toHaveBeenCalledTimes(1);
		expect(currentJointCalibration()).toBe(baseJointCalibration);
	});
});
