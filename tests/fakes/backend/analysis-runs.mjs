// The fake back end playing the analysing service: every analysis of the
// session (seeded, added by a test, or created by an upload's completion)
// runs through a plan of progress answers, one step per progress request,
// and ends completed or failed; the active check, the record, the retry and
// the deletion follow that state.
//
//   GET    /api/analyses/active/check  (Bearer) -> {hasActive, recentlyCompletedId, recentlyCompletedStatus}
//   GET    /api/analyses/<id>/progress (Bearer) -> the next step of the analysis's plan:
//          {status, progress, progressMessage, estimatedSecondsRemaining}
//   GET    /api/analyses/<id>          (Bearer) -> the record {analysisId, horseId, status, errorMessage, ...}
//   POST   /api/analyses/<id>/retry    (Bearer) -> 200 {analysisId, status: "in_queue"} for a failed
//          analysis (its plan starts again, the retry plan when one is set); 409 {error} otherwise
//   DELETE /api/analyses/<id>          (Bearer) -> 200 {message}
//   Unknown ids fall through to the other routes.
//
// Control (server.mjs passes /__fake/analysis-runs here):
//   POST /__fake/analysis-runs {session?, plan?, retryPlan?, analyses?, results?} sets the plan of
//        analyses that start from now on (a list of {status, progress?, progressMessage?,
//        estimatedSecondsRemaining?, errorMessage?}; the last step repeats) and adds records;
//        with `results` ({record?, result?, overlay?, videoPath?, cleanVideoPath?}, as
//        /__fake/results takes them) an analysis that completes from now on gets them as its
//        result, owned by the account that followed its progress (results.mjs serves it)
//   GET  /__fake/analysis-runs?session= -> {analyses, progressRequests}
import { bearerOf } from './hub.mjs';
import { resultsControl } from './results.mjs';

export const DEFAULT_PLAN = [
	{ status: 'in_queue', progress: 0, progressMessage: 'Waiting for a worker', estimatedSecondsRemaining: 60 },
	{ status: 'processing', progress: 40, progressMessage: 'Tracking the legs', estimatedSecondsRemaining: 20 },
	{ status: 'completed', progress: 100, progressMessage: 'Done', estimatedSecondsRemaining: 0 }
];

const ACTIVE = new Set(['in_queue', 'processing']);

function state(s) {
	s.analysisRuns ??= { plan: DEFAULT_PLAN, retryPlan: null, runs: new Map(), lastEnded: null, progressRequests: 0 };
	return s.analysisRuns;
}

/** The session's analyses, with those an upload created since the last look. */
function records(s) {
	s.analyses ??= [];
	for (const made of s.uploads?.analyses ?? []) {
		if (!s.analyses.some((a) => a.analysisId === made.analysisId)) {
			s.analyses.unshift({ analysisId: made.analysisId, horseId: made.horseId, status: made.status, createdAt: new Date().toISOString() });
		}
	}
	return s.analyses;
}

function runOf(s, record) {
	const runs = state(s).runs;
	if (!runs.has(record.analysisId)) runs.set(record.analysisId, { next: 0, plan: state(s).plan });
	return runs.get(record.analysisId);
}

function progress(s, record, request) {
	const run = runOf(s, record);
	const step = run.plan[Math.min(run.next, run.plan.length - 1)];
	run.next += 1;
	state(s).progressRequests += 1;
	const was = record.status;
	record.status = step.status;
	if (step.errorMessage !== undefined) record.errorMessage = step.errorMessage;
	if ((step.status === 'completed' || step.status === 'failed') && was !== step.status) {
		state(s).lastEnded = { id: record.analysisId, status: step.status };
		const made = state(s).results;
		if (step.status === 'completed' && made) {
			const owner = s.issued?.get(bearerOf(request.headers));
			Object.assign(record, made.record);
			const { record: _r, ...files } = made;
			resultsControl(s, { analysis: { ...record, userId: owner?.userId, status: 'completed' }, ...files });
		}
	}
	const { errorMessage: _e, ...answer } = step;
	return { status: 200, body: answer };
}

/** The reply of an analysis route, or undefined. */
export function analysisRunsReply(s, request) {
	const m = /^\/api\/analyses\/([^/]+)(\/progress|\/retry)?$/.exec(request.path);
	if (!m) return undefined;
	const id = decodeURIComponent(m[1]);
	if (!bearerOf(request.headers)) return { status: 401, body: { error: 'Unauthorized' } };
	const list = records(s);
	const record = list.find((a) => a.analysisId === id);
	if (!record) return undefined;
	if (request.method === 'GET' && m[2] === '/progress') return progress(s, record, request);
	if (request.method === 'POST' && m[2] === '/retry') {
		if (record.status !== 'failed') return { status: 409, body: { error: 'Only a failed analysis can be retried.' } };
		record.status = 'in_queue';
		record.errorMessage = null;
		state(s).runs.set(id, { next: 0, plan: state(s).retryPlan ?? state(s).plan });
		return { status: 200, body: { analysisId: id, status: 'in_queue' } };
	}
	if (!m[2] && request.method === 'GET') return { status: 200, body: record };
	if (!m[2] && request.method === 'DELETE') {
		list.splice(list.indexOf(record), 1);
		return { status: 200, body: { message: 'Analysis deleted' } };
	}
	return undefined;
}

/** GET /api/analyses/active/check, or undefined for other requests. */
export function activeCheckReply(s, request) {
	if (request.method !== 'GET' || request.path !== '/api/analyses/active/check') return undefined;
	if (!bearerOf(request.headers)) return { status: 401, body: { error: 'Unauthorized' } };
	const ended = state(s).lastEnded;
	return {
		status: 200,
		body: {
			hasActive: records(s).some((a) => ACTIVE.has(a.status)),
			recentlyCompletedId: ended?.id ?? null,
			recentlyCompletedStatus: ended?.status ?? null
		}
	};
}

/** The reply of any route of this module. */
export function analysesServiceReply(s, request) {
	return activeCheckReply(s, request) ?? analysisRunsReply(s, request);
}

/** GET and POST /__fake/analysis-runs. */
export function analysisRunsControl(s, method, json) {
	const runs = state(s);
	if (method === 'POST') {
		if (Array.isArray(json.plan) && json.plan.length) runs.plan = json.plan;
		if (Array.isArray(json.retryPlan) && json.retryPlan.length) runs.retryPlan = json.retryPlan;
		if (json.results && typeof json.results === 'object') runs.results = json.results;
		if (Array.isArray(json.analyses)) records(s).push(...json.analyses.map((a) => ({ ...a })));
		return { ok: true };
	}
	return { analyses: records(s), progressRequests: runs.progressRequests };
}
