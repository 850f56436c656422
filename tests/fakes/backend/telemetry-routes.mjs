// Built-in routes of the analysis funnel telemetry: the page posts flow
// summaries, quiz results and model-failure reports to one endpoint. The fake
// only records them (GET /__fake/requests shows the bodies); a request without
// a bearer token is refused as the real back end would.
//
//   POST /api/telemetry/analysis-funnel (Bearer) {event, platform, appVersion, osVersion, ...}
//        -> 202; 401 without a token; 400 {error} for a body that is not a JSON
//        object with a known `event`
import { bearerOf } from './hub.mjs';

const EVENTS = new Set(['flow_summaries', 'quiz_result', 'model_failure']);

function funnelReport(_session, request) {
	if (!bearerOf(request.headers)) return { status: 401, body: { error: 'Unauthorized' } };
	let body;
	try {
		body = JSON.parse(request.body || 'null');
	} catch {
		body = null;
	}
	if (!body || typeof body !== 'object' || !EVENTS.has(body.event)) {
		return { status: 400, body: { error: 'Unknown telemetry event' } };
	}
	return { status: 202 };
}

export const TELEMETRY_ROUTES = {
	'POST /api/telemetry/analysis-funnel': funnelReport
};
