// The fake back end's analyses as a list page, the comparison and the
// shared-analysis viewer read them: once a test has put analyses into a
// session (POST /__fake/analyses), these routes answer from them.
//
//   GET    /api/analyses?page&pageSize&search&sortBy&sortDirection (Bearer)
//          -> {items, page, pageSize, totalCount, hasMore, queryApplied: true};
//          search in horseName, gait, status and note; order by the field, ties by analysisId
//   GET    /api/analyses/{id}                     -> the record, 404 {error}
//   DELETE /api/analyses/{id}                     -> 200 {message}; the record is gone
//   GET    /api/analyses/{id}/download/result     -> {downloadUrl} of its result document on the blob store
//   GET    /api/analyses/{id}/video               -> {downloadUrl} of its video file, 404 without one
//   GET    /api/shared-analyses (X-Analysis-Share-Token) -> {analysis, resultData, horse: {name}, videoUrl}; 404
//   GET    /api/shared-analyses/received (Bearer)  -> [{shareId, horseName, analysisDate, gait, ownerName}]
//   GET|DELETE /api/shared-analyses/received/{id} (Bearer) -> the view / 204
//   blob:  GET /results/{id}.json, GET /analysis-videos/{id}.mp4
//
// Control: POST /__fake/analyses {session?, analyses: [record], results?: {id: options of
// makeGaitResult}, videos?: {id: path of an mp4 file}, shares?: [{token, analysisId}],
// received?: [{shareId, analysisId, ownerName}]} replaces the session's set;
// GET /__fake/analyses?session= -> {analyses}.
import { readFileSync } from 'node:fs';
import { makeGaitResult } from '../../../tools/gen_gait_result.mjs';
import { bearerOf } from './hub.mjs';

const NOT_FOUND = { status: 404, body: { error: 'Analysis not found' } };
const UNAUTHORIZED = { status: 401, body: { error: 'Unauthorized' } };

export function analysesListControl(session, method, json) {
	if (method === 'POST') {
		session.analysisList = {
			analyses: (json.analyses ?? []).map((a) => ({ ...a })),
			results: json.results ?? {},
			videos: json.videos ?? {},
			shares: json.shares ?? [],
			received: json.received ?? []
		};
		return { ok: true };
	}
	return { analyses: session.analysisList?.analyses ?? [] };
}

function text(value) {
	return String(value ?? '').toLowerCase();
}

function listPage(data, query) {
	const page = Math.max(1, Number(query.get('page')) || 1);
	const size = Math.min(100, Math.max(1, Number(query.get('pageSize')) || 50));
	const search = text(query.get('search')).trim();
	const sortBy = query.get('sortBy') || 'createdAt';
	const sign = query.get('sortDirection') === 'asc' ? 1 : -1;
	const key = (a) => {
		if (sortBy === 'createdAt') return Date.parse(a.createdAt) || 0;
		if (sortBy === 'quality') return typeof a.analysisQualityScore === 'number' ? a.analysisQualityScore : -1;
		if (sortBy === 'videoLength' || sortBy === 'anomaliesDetected') return Number(a[sortBy] ?? -1);
		return text(a[sortBy]);
	};
	const matching = data.analyses
		.filter((a) => !search || [a.horseName, a.gait, a.status, a.note].some((v) => text(v).includes(search)))
		.sort((a, b) => {
			const x = key(a);
			const y = key(b);
			return sign * (x < y ? -1 : x > y ? 1 : String(a.analysisId).localeCompare(String(b.analysisId)));
		});
	const items = matching.slice((page - 1) * size, page * size);
	return {
		status: 200,
		body: { items, page, pageSize: size, totalCount: matching.length, hasMore: page * size < matching.length, queryApplied: true },
		headers: { 'x-total-count': String(matching.length) }
	};
}

function viewOf(data, analysisId, blobOrigin) {
	const analysis = data.analyses.find((a) => a.analysisId === analysisId);
	if (!analysis) return NOT_FOUND;
	const resultData = makeGaitResult(data.results[analysisId] ?? {});
	const videoUrl = data.videos[analysisId] ? `${blobOrigin}/analysis-videos/${encodeURIComponent(analysisId)}.mp4` : '';
	return { status: 200, body: { analysis, resultData, horse: { name: analysis.horseName ?? '' }, videoUrl } };
}

/** The reply of these routes, or undefined when they do not apply. */
export function analysesListReply(session, server, request, { blobOrigin }) {
	const data = session.analysisList;
	if (!data) return undefined;
	if (server === 'blob') {
		const result = /^\/results\/([^/]+)\.json$/.exec(request.path);
		if (result && request.method === 'GET') {
			const id = decodeURIComponent(result[1]);
			return data.analyses.some((a) => a.analysisId === id) ? { status: 200, body: makeGaitResult(data.results[id] ?? {}) } : NOT_FOUND;
		}
		const video = /^\/analysis-videos\/([^/]+)\.mp4$/.exec(request.path);
		const file = video && data.videos[decodeURIComponent(video[1])];
		if (file && request.method === 'GET') return { status: 200, body: readFileSync(file), headers: { 'content-type': 'video/mp4' } };
		return undefined;
	}
	if (server !== 'api') return undefined;
	const { method, path } = request;

	if (method === 'GET' && path === '/api/shared-analyses') {
		const token = request.headers['x-analysis-share-token'] ?? '';
		const share = data.shares.find((s) => s.token === token);
		return share ? viewOf(data, share.analysisId, blobOrigin) : { status: 404, body: { error: 'Share not found' } };
	}

	const received = /^\/api\/shared-analyses\/received(?:\/([^/]+))?$/.exec(path);
	const analysis = /^\/api\/analyses\/([^/]+)(\/download\/result|\/video)?$/.exec(path);
	if (!received && !(analysis && analysis[1] !== 'upload-sessions') && path !== '/api/analyses') return undefined;
	if (!bearerOf(request.headers)) return UNAUTHORIZED;

	if (received) {
		const id = received[1] && decodeURIComponent(received[1]);
		if (!id && method === 'GET') {
			return {
				status: 200,
				body: data.received.map((r) => {
					const a = data.analyses.find((x) => x.analysisId === r.analysisId) ?? {};
					return { shareId: r.shareId, horseName: a.horseName, analysisDate: a.createdAt, gait: a.gait, ownerName: r.ownerName };
				})
			};
		}
		const share = data.received.find((r) => r.shareId === id);
		if (!share) return { status: 404, body: { error: 'Share not found' } };
		if (method === 'DELETE') {
			data.received = data.received.filter((r) => r !== share);
			return { status: 204 };
		}
		return method === 'GET' ? viewOf(data, share.analysisId, blobOrigin) : undefined;
	}

	if (path === '/api/analyses') return method === 'GET' ? listPage(data, new URLSearchParams(request.query)) : undefined;
	const id = decodeURIComponent(analysis[1]);
	const record = data.analyses.find((a) => a.analysisId === id);
	if (!record) return NOT_FOUND;
	if (analysis[2] === '/download/result') return { status: 200, body: { downloadUrl: `${blobOrigin}/results/${encodeURIComponent(id)}.json` } };
	if (analysis[2] === '/video') {
		return data.videos[id]
			? { status: 200, body: { downloadUrl: `${blobOrigin}/analysis-videos/${encodeURIComponent(id)}.mp4` } }
			: { status: 404, body: { error: 'No video' } };
	}
	if (method === 'DELETE') {
		data.analyses = data.analyses.filter((a) => a !== record);
		return { status: 200, body: { message: 'Analysis deleted' } };
	}
	return method === 'GET' ? { status: 200, body: record } : undefined;
}
