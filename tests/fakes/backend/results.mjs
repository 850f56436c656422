// Analysis results in the fake back end: records, result documents with their
// administrator revisions, videos, pose overlays and share links, kept per
// session. A test puts an analysis in with POST /__fake/results
//   {session?, analysis: record, result?: document, overlay?: document,
//    videoPath?: file served as the rendered video, cleanVideoPath?: the clean one}
// and the page then reads and edits it through the routes below (Bearer of a
// fake-issued token; the analysis's owner or an administrator, "Admin" or
// "SuperAdmin", else 403 {error: "Forbidden"}):
//
//   GET    /api/analyses/{id}                    -> the record (note and details as edited)
//   PATCH  /api/analyses/{id}/note {note}        PATCH /api/analyses/{id}/details {...}
//   POST   /api/analyses/{id}/viewed             -> 204
//   POST   /api/analyses/{id}/retry              -> {} (owner only; the record goes back in the queue)
//   GET    /api/analyses/{id}/download/result    -> {downloadUrl} of the result now in force
//   GET    /api/analyses/{id}/video[?variant=clean] -> {downloadUrl, videoType} or 404
//   GET    /api/analyses/{id}/pose               -> {downloadUrl} or 404
//   GET    /api/analyses/{id}/admin-info         -> AdminAnalysisInfo (administrators)
//   PUT    /api/analyses/{id}/result/revision    -> a new version from the body (administrators)
//   POST   /api/analyses/{id}/result/revision/restore -> a new version of the original
//   POST   /api/analyses/{id}/shares             -> {shareId, url, expiresAt} (owner)
//   GET    /api/analysis-shares                  DELETE /api/analysis-shares/{shareId}
//   GET    /api/analyses/{id}/share-viewers      -> {viewers: [], anonymousViews: 0}
//   GET    /api/shared-analyses (X-Analysis-Share-Token of a share made above) -> {analysis,
//          resultData, horse: {name}, videoUrl}; other tokens fall through to analyses-list.mjs
// and on the blob store the signed files: /results/{id}-v{n}.json, /videos/{id}.mp4,
// /videos/{id}-clean.mp4, /poses/{id}.json.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { bearerOf } from './hub.mjs';

const BLOB = 'http://127.0.0.1:10000';
const SITE = 'http://127.0.0.1:7080';
const FORBIDDEN = { status: 403, body: { error: 'Forbidden' } };
const NOT_FOUND = { status: 404, body: { error: 'Analysis not found' } };

function store(session) {
	session.resultsData ??= { analyses: new Map(), shares: new Map() };
	return session.resultsData;
}

export function resultsControl(session, json) {
	const record = json.analysis ?? {};
	const id = String(record.analysisId ?? '');
	if (!id) throw new Error('analysis.analysisId is required');
	store(session).analyses.set(id, {
		record: { resultVersion: 0, ...record },
		original: json.result ?? null,
		revision: null,
		overlay: json.overlay ?? null,
		video: json.videoPath ?? null,
		cleanVideo: json.cleanVideoPath ?? null
	});
	return { ok: true };
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return null;
	}
}

const isAdmin = (account) => (account.userRoles ?? []).some((r) => r?.roleName === 'Admin' || r?.roleName === 'SuperAdmin');
const inForce = (entry) => entry.revision ?? entry.original;

function blobReply(session, request) {
	if (request.method !== 'GET') return undefined;
	const data = store(session);
	let m = /^\/results\/(.+)-v(\d+)\.json$/.exec(request.path);
	if (m) {
		const entry = data.analyses.get(decodeURIComponent(m[1]));
		return entry && inForce(entry) ? { status: 200, body: inForce(entry) } : undefined;
	}
	m = /^\/poses\/(.+)\.json$/.exec(request.path);
	if (m) {
		const entry = data.analyses.get(decodeURIComponent(m[1]));
		return entry?.overlay ? { status: 200, body: entry.overlay } : undefined;
	}
	m = /^\/videos\/(.+?)(-clean)?\.mp4$/.exec(request.path);
	if (m) {
		const entry = data.analyses.get(decodeURIComponent(m[1]));
		const path = m[2] ? entry?.cleanVideo : entry?.video;
		return path ? { status: 200, body: readFileSync(path), headers: { 'content-type': 'video/mp4' } } : undefined;
	}
	return undefined;
}

function sharesReply(session, request, account) {
	const data = store(session);
	if (request.method === 'GET' && request.path === '/api/analysis-shares') {
		return {
			status: 200,
			body: [...data.shares.values()].filter((s) => s.ownerId === account.userId).map(({ ownerId: _o, token: _t, ...s }) => s)
		};
	}
	const m = /^\/api\/analysis-shares\/([^/]+)$/.exec(request.path);
	if (m && request.method === 'DELETE') {
		const share = data.shares.get(decodeURIComponent(m[1]));
		if (!share || share.ownerId !== account.userId) return { status: 404, body: { error: 'Share not found' } };
		data.shares.delete(share.shareId);
		return { status: 204, body: '' };
	}
	return undefined;
}

function adminInfo(session, id, entry) {
	const owner = session.accounts.find((a) => a.userId === entry.record.userId);
	return {
		resultVersion: entry.record.resultVersion ?? 0,
		edited: entry.revision !== null,
		noticeDueAt: null,
		sourceAnalysisId: null,
		reanalyses: [],
		owner: owner ? { userId: owner.userId, email: owner.email, firstName: owner.firstName ?? '', lastName: owner.lastName ?? '', username: owner.username } : null,
		ownerHorses: [...(session.horseData?.horses?.values() ?? [])]
			.filter((h) => h.ownerId === entry.record.userId)
			.map((h) => ({ horseId: h.horseId, name: h.name })),
		horseAnalyses: [...store(session).analyses.values()]
			.filter((e) => e.record.horseId === entry.record.horseId)
			.map((e) => ({ analysisId: e.record.analysisId, createdAt: e.record.createdAt, gait: e.record.gait, status: e.record.status }))
	};
}

function analysisRoute(session, request, account, id, rest, query) {
	const entry = store(session).analyses.get(id);
	if (!entry) return NOT_FOUND;
	const owner = entry.record.userId === account.userId;
	const admin = isAdmin(account);
	if (!owner && !admin) return FORBIDDEN;
	const record = entry.record;
	const line = `${request.method} ${rest}`;
	switch (line) {
		case 'GET ':
			return { status: 200, body: record };
		case 'PATCH /note': {
			const body = jsonBody(request);
			if (!body || (body.note !== null && typeof body.note !== 'string') || String(body.note ?? '').length > 500)
				return { status: 400, body: { error: 'Invalid note' } };
			record.note = body.note;
			return { status: 200, body: { analysisId: id, note: body.note } };
		}
		case 'PATCH /details': {
			const body = jsonBody(request);
			if (!body || typeof body !== 'object' || Array.isArray(body)) return { status: 400, body: { error: 'Invalid details' } };
			Object.assign(record, body);
			return { status: 200, body: record };
		}
		case 'POST /viewed':
			return { status: 204, body: '' };
		case 'POST /retry':
			if (!owner) return FORBIDDEN;
			record.status = 'in_queue';
			return { status: 200, body: {} };
		case 'GET /download/result':
			return inForce(entry)
				? { status: 200, body: { downloadUrl: `${BLOB}/results/${encodeURIComponent(id)}-v${record.resultVersion ?? 0}.json` } }
				: NOT_FOUND;
		case 'GET /video': {
			const clean = query.get('variant') === 'clean';
			if (clean ? !entry.cleanVideo : !entry.video) return NOT_FOUND;
			return {
				status: 200,
				body: { downloadUrl: `${BLOB}/videos/${encodeURIComponent(id)}${clean ? '-clean' : ''}.mp4`, videoType: clean ? 'clean' : 'rendered' }
			};
		}
		case 'GET /pose':
			return entry.overlay ? { status: 200, body: { downloadUrl: `${BLOB}/poses/${encodeURIComponent(id)}.json` } } : NOT_FOUND;
		case 'GET /share-viewers':
			return owner ? { status: 200, body: { viewers: [], anonymousViews: 0 } } : FORBIDDEN;
		case 'POST /shares': {
			if (!owner) return FORBIDDEN;
			const token = randomBytes(32).toString('hex');
			const share = {
				shareId: `share-${token.slice(0, 8)}`,
				analysisId: id,
				horseName: '',
				analysisDate: record.createdAt ?? '',
				createdAt: new Date().toISOString(),
				expiresAt: new Date(Date.now() + 30 * 24 * 3600 * 1000).toISOString(),
				ownerId: account.userId,
				token
			};
			store(session).shares.set(share.shareId, share);
			return { status: 201, body: { shareId: share.shareId, url: `${SITE}/shared-analysis#token=${token}`, expiresAt: share.expiresAt } };
		}
	}
	if (!admin) return rest.startsWith('/admin-info') || rest.startsWith('/result/') ? FORBIDDEN : undefined;
	switch (line) {
		case 'GET /admin-info':
			return { status: 200, body: adminInfo(session, id, entry) };
		case 'PUT /result/revision': {
			const body = jsonBody(request);
			if (!body || typeof body !== 'object' || Array.isArray(body)) return { status: 400, body: { error: 'The result must be a JSON object' } };
			entry.revision = body;
			record.resultVersion = (record.resultVersion ?? 0) + 1;
			return { status: 200, body: { resultVersion: record.resultVersion } };
		}
		case 'POST /result/revision/restore':
			if (!entry.revision) return { status: 409, body: { error: 'The original result is in force' } };
			entry.revision = null;
			record.resultVersion = (record.resultVersion ?? 0) + 1;
			return { status: 200, body: { resultVersion: record.resultVersion } };
	}
	return undefined;
}

/** GET /api/shared-analyses for a share made through POST /api/analyses/{id}/shares; undefined for other tokens. */
function sharedViewReply(session, request) {
	const token = request.headers['x-analysis-share-token'] ?? '';
	const share = token ? [...store(session).shares.values()].find((s) => s.token === token) : undefined;
	const entry = share && store(session).analyses.get(share.analysisId);
	if (!entry) return undefined;
	const horse = session.horseData?.horses?.get(entry.record.horseId) ?? (session.horses ?? []).find((h) => h.horseId === entry.record.horseId);
	const videoUrl = entry.video ? `${BLOB}/videos/${encodeURIComponent(share.analysisId)}.mp4` : '';
	return { status: 200, body: { analysis: entry.record, resultData: inForce(entry), horse: { name: horse?.name ?? entry.record.horseName ?? '' }, videoUrl } };
}

export function resultsReply(session, server, request) {
	if (server === 'blob') return blobReply(session, request);
	if (server !== 'api') return undefined;
	if (request.method === 'GET' && request.path === '/api/shared-analyses') return sharedViewReply(session, request);
	const isShares = request.path.startsWith('/api/analysis-shares');
	const m = /^\/api\/analyses\/([^/]+)(\/.*)?$/.exec(request.path);
	if (!isShares && !m) return undefined;
	const token = bearerOf(request.headers);
	const account = token ? session.issued.get(token) : undefined;
	if (!account) return undefined;
	if (isShares) return sharesReply(session, request, account);
	const id = decodeURIComponent(m[1]);
	if (!store(session).analyses.has(id)) return undefined;
	return analysisRoute(session, request, account, id, m[2] ?? '', new URLSearchParams(request.query ?? ''));
}
