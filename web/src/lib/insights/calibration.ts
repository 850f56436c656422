// The joint calibration: per model version, which left-right joint differences
// are normal and how much they vary between recordings. Built in, replaced at
// start-up by the back end's newer document when it validates.
import { API_BASE_URL } from '$lib/config';
import { fetch as hostFetch } from '$lib/host/http';
import { isNum, isRecord } from './result';

export const JOINTS = ['Shoulder', 'Elbow', 'Carpus', 'FrontFetlock', 'Hip', 'Stifle', 'Hock', 'HindFetlock'] as const;
export const METRICS = ['open', 'closed', 'range'] as const;
export type JointName = (typeof JOINTS)[number];
export type JointMetricName = (typeof METRICS)[number];

export interface CalibrationEntry {
	offset: number;
	sessionSd: number;
}
export interface CalibrationRule {
	id: string;
	fromModelVersion?: string | null;
	toModelVersion?: string | null;
	joints: Record<JointName, Record<JointMetricName, CalibrationEntry>>;
}
export interface JointCalibration {
	revision: string;
	rules: CalibrationRule[];
}

export const CALIBRATION_STORAGE_KEY = 'velmora.jointCalibration';
export const CALIBRATION_ETAG_KEY = 'velmora.jointCalibration.etag';

const BASE_TABLE: Record<JointName, [number, number, number, number, number, number]> = {
	Shoulder: [0.4, 5.6, -1, 4.6, 1.9, 3.3],
	Elbow: [-3, 4.6, -5.3, 4.3, 3.2, 5.9],
	Carpus: [-3.1, 2.9, -1.8, 3.6, 0, 4.1],
	FrontFetlock: [1.1, 3.3, 2.3, 5, -2.9, 6.7],
	Hip: [-5.5, 4.1, -1.6, 2.8, -3.3, 3.1],
	Stifle: [0.9, 6.2, -2.3, 4.2, 3.4, 6.1],
	Hock: [-2.2, 3.6, -6.9, 3.2, 2.1, 5.2],
	HindFetlock: [0.7, 3.6, -1.8, 5.9, 5.4, 6.4]
};

const BASE_REVISION = '2026-11-16';
export const baseJointCalibration: JointCalibration = {
	revision: BASE_REVISION,
	rules: [
		{
			id: `base-${BASE_REVISION}`,
			fromModelVersion: null,
			toModelVersion: null,
			joints: Object.fromEntries(
				JOINTS.map((j) => {
					const [o1, s1, o2, s2, o3, s3] = BASE_TABLE[j];
					return [
						j,
						{
							open: { offset: o1, sessionSd: s1 },
							closed: { offset: o2, sessionSd: s2 },
							range: { offset: o3, sessionSd: s3 }
						}
					];
				})
			) as CalibrationRule['joints']
		}
	]
};

let inEffect: JointCalibration = baseJointCalibration;

export function currentJointCalibration(): JointCalibration {
	return inEffect;
}

const unbounded = (v: unknown) => v === null || v === undefined;

export function isValidJointCalibration(doc: unknown): doc is JointCalibration {
	if (!isRecord(doc) || !Array.isArray(doc.rules) || doc.rules.length === 0) return false;
	const last = doc.rules[doc.rules.length - 1];
	if (!isRecord(last) || !unbounded(last.fromModelVersion) || !unbounded(last.toModelVersion)) return false;
	return doc.rules.every(
		(rule) =>
			isRecord(rule) &&
			typeof rule.id === 'string' &&
			isRecord(rule.joints) &&
			JOINTS.every((j) => {
				const joint = (rule.joints as Record<string, unknown>)[j];
				return (
					isRecord(joint) &&
					METRICS.every((m) => {
						const e = joint[m];
						return isRecord(e) && isNum(e.offset) && isNum(e.sessionSd);
					})
				);
			})
	);
}

export function setJointCalibration(doc: unknown): boolean {
	if (!isValidJointCalibration(doc)) return false;
	inEffect = doc;
	return true;
}

export function parseModelVersion(text: unknown): number[] | null {
	if (typeof text !== 'string' || text.trim() === '') return null;
	let rest = text.trim().replace(/^[vV]/, '');
	const cut = rest.search(/[-+]/);
	if (cut >= 0) rest = rest.slice(0, cut);
	const parts: number[] = [];
	for (const part of rest.split('.')) {
		if (!/^\d+$/.test(part)) break;
		parts.push(Number(part));
	}
	return parts.length ? parts : null;
}

export function compareVersionParts(a: readonly number[], b: readonly number[]): number {
	for (let i = 0; i < Math.max(a.length, b.length); i++) {
		const d = (a[i] ?? 0) - (b[i] ?? 0);
		if (d) return Math.sign(d);
	}
	return 0;
}

function ruleMatches(rule: CalibrationRule, version: number[] | null): boolean {
	// A bound that does not parse covers nothing: only unbounded rules take such versions.
	if (!unbounded(rule.fromModelVersion)) {
		const from = parseModelVersion(rule.fromModelVersion);
		if (!version || !from || compareVersionParts(version, from) < 0) return false;
	}
	if (!unbounded(rule.toModelVersion)) {
		const to = parseModelVersion(rule.toModelVersion);
		if (!version || !to || compareVersionParts(version, to) >= 0) return false;
	}
	return true;
}

export function selectCalibrationRule(modelVersion?: unknown, calibration = inEffect): CalibrationRule {
	const version = parseModelVersion(modelVersion);
	return calibration.rules.find((r) => ruleMatches(r, version)) ?? calibration.rules[calibration.rules.length - 1];
}

export function calibrationEntry(rule: CalibrationRule, joint: JointName, metric: JointMetricName): CalibrationEntry {
	const e = rule.joints?.[joint]?.[metric];
	return e && isNum(e.offset) && isNum(e.sessionSd) ? e : { offset: 0, sessionSd: 0 };
}

let started = false;

/** Once per page load: the stored copy at once, then the back end's newer one. Never throws. */
export function loadJointCalibration(): Promise<void> {
	if (started || typeof window === 'undefined') return Promise.resolve();
	started = true;
	let storage: Storage | null = null;
	try {
		storage = window.localStorage;
		const stored = storage.getItem(CALIBRATION_STORAGE_KEY);
		if (stored !== null) {
			let accepted = false;
			try {
				accepted = setJointCalibration(JSON.parse(stored));
			} catch {
				accepted = false;
			}
			if (!accepted) storage.removeItem(CALIBRATION_STORAGE_KEY);
		}
	} catch {
		// Storage unavailable: the built-in calibration stays.
	}
	return fetchNewer(storage).catch(() => undefined);
}

async function fetchNewer(storage: Storage | null): Promise<void> {
	const headers: Record<string, string> = {};
	const etag = storage?.getItem(CALIBRATION_ETAG_KEY);
	if (etag && storage?.getItem(CALIBRATION_STORAGE_KEY) !== null) headers['If-None-Match'] = etag;
	const response = await hostFetch(`${API_BASE_URL}/calibration/joints`, { method: 'GET', headers });
	if (response.status === 304 || response.status < 200 || response.status > 299) return;
	const doc: unknown = await response.json();
	if (!setJointCalibration(doc)) return;
	storage?.setItem(CALIBRATION_STORAGE_KEY, JSON.stringify(doc));
	const newTag = response.headers.get('ETag');
	if (newTag) storage?.setItem(CALIBRATION_ETAG_KEY, newTag);
}

/** For tests: back to the built-in calibration and a fresh load. */
export function resetJointCalibrationForTests(): void {
	inEffect = baseJointCalibration;
	started = false;
}
