// The analysis funnel: per attempt to create an analysis, the short list of
// steps the user went through, kept in local storage and posted in batches to
// the back end, beside the recording-quiz results and model-failure reports.
// Best effort throughout: nothing here throws into a caller, and unsent data
// waits in its outbox (with a fixed cap) until a post succeeds.
import { getPlatformInfo, scrubReportText } from '$lib/api';
import { apiRequestData, getCurrentUserId } from '$lib/api/session-link';
import { isRecord } from '$lib/api/guards';

export const FLOW_KEY = 'velmora-analysis-flow';
export const FLOW_OUTBOX_KEY = 'velmora-analysis-flow-outbox' as const;
export const QUIZ_OUTBOX_KEY = 'velmora-analysis-quiz-outbox' as const;
export const MODEL_FAILURE_OUTBOX_KEY = 'velmora-model-failure-outbox' as const;

export const FLOW_OUTBOX_LIMIT = 10;
export const QUIZ_OUTBOX_LIMIT = 5;
export const MODEL_FAILURE_OUTBOX_LIMIT = 5;
export const MAX_FLOW_STEPS = 25;
export const MAX_EARLIER = 3;
export const MAX_DATA_LENGTH = 200;
export const FLOW_IDLE_MS = 900_000;
export const FUNNEL_PATH = '/telemetry/analysis-funnel';

export type AnalysisFunnelStep =
	| 'upload_selected'
	| 'upload_cancelled'
	| 'video_too_large'
	| 'video_load_failed'
	| 'video_unsupported'
	| 'preanalysis_result'
	| 'manual_cut_opened'
	| 'manual_cut_checked'
	| 'back_to_auto'
	| 'confirmed'
	| 'upload_failed'
	| 'kept_for_later'
	| 'upload_slow'
	| 'upload_queued'
	| 'sent'
	| 'app_backgrounded';

export type AnalysisFlowEnd = 'sent' | 'queued' | 'kept' | 'left' | 'idle' | 'app_closed';

export interface AnalysisFlowStep {
	step: string;
	/** Milliseconds since the flow started. */
	t: number;
	d?: Record<string, string>;
	/** Repeat count, only for `app_backgrounded`. */
	n?: number;
}

export interface AnalysisFlow {
	startedAt: number;
	updatedAt: number;
	source: string;
	horseId: string | null;
	steps: AnalysisFlowStep[];
	/** Summary lines of flows that were replaced before they ended. */
	earlier?: string[];
	end?: string;
}

export interface QuizResult {
	score: number;
	total: number;
	wrong: string[];
	seconds: number;
}

export interface QuizResultReport extends QuizResult {
	userId: string;
	testBuild: false;
}

export interface ModelFailure {
	stage: string;
	error: string;
	log?: string;
	video?: unknown;
}

export interface ModelFailureReport {
	userId: string;
	stage: string;
	error: string;
	log?: string;
	device?: string;
	video?: unknown;
	testBuild: false;
}

// ---- storage ---------------------------------------------------------------------

function readJson(key: string): unknown {
	try {
		const text = localStorage.getItem(key);
		return text === null ? null : JSON.parse(text);
	} catch {
		return null;
	}
}

/** Stores the value, or removes the key for nothing or an empty list. */
function writeJson(key: string, value: unknown): void {
	try {
		if (value === null || value === undefined || (Array.isArray(value) && value.length === 0))
			localStorage.removeItem(key);
		else localStorage.setItem(key, JSON.stringify(value));
	} catch {
		// A full or missing storage loses this record.
	}
}

function isFlow(value: unknown): value is AnalysisFlow {
	return (
		isRecord(value) &&
		Number.isFinite(value.startedAt) &&
		Number.isFinite(value.updatedAt) &&
		Array.isArray(value.steps) &&
		value.steps.every((s) => isRecord(s) && typeof s.step === 'string')
	);
}

function readList<T>(key: string, keep: (value: unknown) => value is T): T[] {
	const value = readJson(key);
	return Array.isArray(value) ? value.filter(keep) : [];
}

function readFlow(): AnalysisFlow | null {
	const value = readJson(FLOW_KEY);
	return isFlow(value) ? value : null;
}

function appendLimited<T>(key: string, entry: T, keep: (value: unknown) => value is T, limit: number): void {
	writeJson(key, [...readList(key, keep), entry].slice(-limit));
}

// ---- masking ---------------------------------------------------------------------

const PATH_START = String.raw`(?:file://)?(?:/|[A-Za-z]:[\\/]|\\\\)`;
const VIDEO_PATH = new RegExp(
	String.raw`${PATH_START}[^\r\n"'<>|]*?\.(?:mov|mp4|m4v|webm|avi|mkv)(?![A-Za-z0-9])`,
	'gi'
);
// A blank-delimited run that is a path, or what the error reporter's scrubber left of one.
const PATH_RUN = new RegExp(String.raw`(^|[\s"'(=])(?:${PATH_START}|\[path\])\S*`, 'g');

/**
 * Replaces local paths by "<path>": first whole video-file paths (their names
 * may hold blanks), then user folders, e-mail addresses and tokens through the
 * error reporter's scrubber, then every remaining blank-delimited path.
 */
export function maskLocalPaths(text: string): string {
	const videos = String(text).replace(VIDEO_PATH, '<path>');
	return scrubReportText(videos, Number.POSITIVE_INFINITY).replace(PATH_RUN, '$1<path>');
}

// ---- the flow --------------------------------------------------------------------

let externalUi = false;

/** While true (a native dialog is up), `app_backgrounded` steps are ignored. */
export function setFunnelExternalUi(flag: boolean): void {
	externalUi = !!flag;
}

/** "upload: pre-analysis ready after 42s". */
export function flowSummaryLine(flow: AnalysisFlow): string {
	const last = [...flow.steps].reverse().find((s) => s.step !== 'app_backgrounded');
	const what = !last
		? 'nothing'
		: last.step === 'preanalysis_result'
			? `pre-analysis ${last.d?.outcome ?? '?'}`
			: last.step;
	return `${flow.source}: ${what} after ${Math.round((flow.updatedAt - flow.startedAt) / 1000)}s`;
}

function stepData(data: Record<string, unknown>): Record<string, string> {
	const d: Record<string, string> = {};
	for (const [key, value] of Object.entries(data ?? {})) {
		if (value === null || value === undefined || value === '') continue;
		// Error texts carry ffmpeg tails and load failures, which name local files.
		const text = key === 'error' ? maskLocalPaths(String(value)) : String(value);
		d[key] = text.slice(0, MAX_DATA_LENGTH);
	}
	return d;
}

/** Begins a new current flow; an open one is dropped, leaving its summary line. */
export function startAnalysisFlow(source: string, horseId: string | null = null): void {
	try {
		const current = readFlow();
		const earlier = current
			? current.steps.length > 0
				? [...(current.earlier ?? []), flowSummaryLine(current)].slice(-MAX_EARLIER)
				: (current.earlier ?? [])
			: [];
		const now = Date.now();
		const flow: AnalysisFlow = {
			startedAt: now,
			updatedAt: now,
			source: String(source),
			horseId: horseId ?? null,
			steps: []
		};
		if (earlier.length > 0) flow.earlier = earlier;
		writeJson(FLOW_KEY, flow);
	} catch {
		// Telemetry never stops the wizard.
	}
}

/** Appends a step to the current flow (at most 25; repeated `app_backgrounded` counts up). */
export function trackAnalysisFunnel(step: AnalysisFunnelStep, data: Record<string, unknown> = {}): void {
	try {
		if (step === 'app_backgrounded' && externalUi) return;
		const flow = readFlow();
		if (!flow) return;
		const now = Date.now();
		const last = flow.steps.at(-1);
		if (last && last.step === step && step === 'app_backgrounded') {
			last.n = (last.n ?? 1) + 1;
		} else if (flow.steps.length >= MAX_FLOW_STEPS) {
			return;
		} else {
			const entry: AnalysisFlowStep = { step, t: now - flow.startedAt };
			const d = stepData(data);
			if (Object.keys(d).length > 0) entry.d = d;
			flow.steps.push(entry);
		}
		flow.updatedAt = now;
		writeJson(FLOW_KEY, flow);
	} catch {
		// Lost step.
	}
}

function finishFlow(end: string): void {
	const flow = readFlow();
	if (!flow) return;
	flow.end ??= end;
	appendLimited(FLOW_OUTBOX_KEY, flow, isFlow, FLOW_OUTBOX_LIMIT);
	writeJson(FLOW_KEY, null);
}

/** Finishes the current flow into the outbox; "left" keeps a flow whose clip is on its way. */
export function endAnalysisFlow(end: AnalysisFlowEnd): void {
	try {
		if (end === 'left') {
			const steps = readFlow()?.steps ?? [];
			const confirmedAt = steps.findLastIndex((s) => s.step === 'confirmed');
			if (confirmedAt >= 0 && !steps.slice(confirmedAt + 1).some((s) => s.step === 'upload_failed')) return;
		} else if (end === 'sent') {
			trackAnalysisFunnel('sent');
		}
		finishFlow(end);
	} catch {
		// Lost flow.
	}
}

// ---- sending ---------------------------------------------------------------------

async function platformFields(): Promise<{ platform: string; appVersion: string; osVersion: string }> {
	const { platform, appVersion, osVersion } = await getPlatformInfo();
	return { platform, appVersion, osVersion };
}

async function post(body: Record<string, unknown>): Promise<void> {
	await apiRequestData(FUNNEL_PATH, { method: 'POST', body });
}

/** Removes from a stored outbox one entry per sent one that equals it as JSON; keeps what came meanwhile. */
function removeSent<T>(key: string, sent: T[], keep: (value: unknown) => value is T): void {
	const pending = sent.map((entry) => JSON.stringify(entry));
	const rest = readList(key, keep).filter((entry) => {
		const at = pending.indexOf(JSON.stringify(entry));
		if (at < 0) return true;
		pending.splice(at, 1);
		return false;
	});
	writeJson(key, rest);
}

let flowsSending = false;
let quizSending = false;
let failuresSending = false;

function flowForWire(flow: AnalysisFlow): Record<string, unknown> {
	return {
		source: flow.source,
		horseId: flow.horseId ?? null,
		startedAt: new Date(flow.startedAt).toISOString(),
		end: flow.end,
		...(flow.earlier ? { earlier: flow.earlier } : {}),
		steps: flow.steps
	};
}

async function sendFlows(): Promise<void> {
	const outbox = readList(FLOW_OUTBOX_KEY, isFlow);
	if (outbox.length === 0) return;
	flowsSending = true;
	try {
		await post({ event: 'flow_summaries', ...(await platformFields()), flows: outbox.map(flowForWire) });
		removeSent(FLOW_OUTBOX_KEY, outbox, isFlow);
	} catch {
		// The outbox stays for the next flush.
	} finally {
		flowsSending = false;
	}
}

/** Posts the entries of the signed-in user one by one; the first failure ends the run. */
async function sendOutbox<T extends { userId: string }>(
	key: string,
	keep: (value: unknown) => value is T,
	body: (entry: T) => Record<string, unknown>
): Promise<void> {
	const userId = getCurrentUserId();
	if (!userId) return;
	const mine = readList(key, keep).filter((entry) => entry.userId === userId);
	for (const entry of mine) {
		await post({ ...(await platformFields()), ...body(entry) });
		const sent = JSON.stringify(entry);
		writeJson(
			key,
			readList(key, keep).filter((other) => JSON.stringify(other) !== sent)
		);
	}
}

const isQuizReport = (value: unknown): value is QuizResultReport => isRecord(value) && typeof value.userId === 'string';
const isFailureReport = (value: unknown): value is ModelFailureReport =>
	isRecord(value) && typeof value.userId === 'string';

async function sendQuizResults(): Promise<void> {
	if (quizSending) return;
	quizSending = true;
	try {
		await sendOutbox(QUIZ_OUTBOX_KEY, isQuizReport, ({ score, total, wrong, seconds, testBuild }) => ({
			event: 'quiz_result',
			quiz: { score, total, wrong, seconds, testBuild }
		}));
	} catch {
		// The rest waits for the next run.
	} finally {
		quizSending = false;
	}
}

async function sendModelFailures(): Promise<void> {
	if (failuresSending) return;
	failuresSending = true;
	try {
		await sendOutbox(MODEL_FAILURE_OUTBOX_KEY, isFailureReport, ({ userId: _userId, ...report }) => ({
			event: 'model_failure',
			modelFailure: report
		}));
	} catch {
		// The rest waits for the next run.
	} finally {
		failuresSending = false;
	}
}

/**
 * Closes an idle (with `force`, any) open flow and sends the three outboxes.
 * Resolves when the flow post is done; the other two senders run on their own.
 */
export async function flushAnalysisFlows(force = false): Promise<void> {
	try {
		void sendQuizResults();
		void sendModelFailures();
		if (flowsSending) return;
		const flow = readFlow();
		if (flow && (force || Date.now() - flow.updatedAt > FLOW_IDLE_MS)) {
			if (flow.steps.length > 0) finishFlow(force ? 'app_closed' : 'idle');
			else writeJson(FLOW_KEY, null);
		}
		await sendFlows();
	} catch {
		// Never into the caller.
	}
}

/** Stores a quiz result and sends what the signed-in user has waiting. */
export async function recordAnalysisQuizResult(userId: string, result: QuizResult): Promise<void> {
	try {
		const { score, total, wrong, seconds } = result;
		const entry: QuizResultReport = { userId, score, total, wrong, seconds, testBuild: false };
		appendLimited(QUIZ_OUTBOX_KEY, entry, isQuizReport, QUIZ_OUTBOX_LIMIT);
		await sendQuizResults();
	} catch {
		// Lost result.
	}
}

/** The device model an Android user agent names, "iPhone" or "iPad", or nothing. */
export function deviceFromUserAgent(userAgent: string): string | undefined {
	const android = /Android[^;)]*;\s*([^;)]+)/.exec(userAgent);
	if (android) {
		const model = android[1]!.replace(/\s*Build\/.*$/, '').trim();
		if (model) return model;
	}
	if (/iPhone/.test(userAgent)) return 'iPhone';
	if (/iPad/.test(userAgent)) return 'iPad';
	return undefined;
}

/** Stores a model-failure report (paths masked) and sends what the signed-in user has waiting. */
export async function reportModelFailure(failure: ModelFailure): Promise<void> {
	try {
		const userId = getCurrentUserId();
		if (!userId) return;
		const device = deviceFromUserAgent(globalThis.navigator?.userAgent ?? '');
		const hasLog = failure.log !== undefined && failure.log !== null;
		const entry: ModelFailureReport = {
			userId,
			stage: String(failure.stage),
			error: maskLocalPaths(String(failure.error ?? '')).slice(0, 800),
			...(hasLog ? { log: maskLocalPaths(String(failure.log)).slice(-2000) } : {}),
			...(device ? { device } : {}),
			video: failure.video,
			testBuild: false
		};
		appendLimited(MODEL_FAILURE_OUTBOX_KEY, entry, isFailureReport, MODEL_FAILURE_OUTBOX_LIMIT);
		await sendModelFailures();
	} catch {
		// Lost report.
	}
}
