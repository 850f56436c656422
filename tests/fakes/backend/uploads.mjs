// The fake back end's resumable analysis uploads: upload sessions keyed by the
// app's clientUploadId, Put Block into the blob store with its MD5 checked,
// and the completion that commits the blocks and creates the analysis.
//
//   POST /api/analyses/upload-sessions (Bearer) {clientUploadId, horseId, fileName, fileSize, ...}
//        -> the session for that clientUploadId, new or held: {uploadSessionId,
//        analysisId, completed, uploadUrl, chunkSizeBytes, fileSize, blocks:
//        [{index, blockId, size, uploaded}]} (uploaded: the blob store holds it)
//   PUT  <blob>/videos/<uploadSessionId>.mp4?comp=block&blockid=<id>  (x-ms-version,
//        Content-MD5 of the body) -> 201, the block stored; 400 for an unsound put
//   POST /api/analyses/upload-sessions/<id>/complete (Bearer) -> {analysisId, status:
//        "in_queue"}: commits the blocks once and creates the analysis; 409 while
//        blocks are missing
//
// Control (server.mjs passes /__fake/uploads here):
//   POST /__fake/uploads {session?, chunkSizeBytes?, blockDelayMs?, completeDelayMs?,
//        holdBlocksAfter?, holdCompletion?}
//        sets the block size of new sessions and how long the answer to each
//        stored block and to a completion (already committed) is held; with
//        holdBlocksAfter n, the answers to blocks stored beyond the first n wait
//        for a release of "blocks", with holdCompletion the answer to a completion
//        (committed) for one of "completion" (server.mjs: POST /__fake/release)
//   GET  /__fake/uploads?session= -> {sessions: [{clientUploadId, uploadSessionId,
//        analysisId, fileSize, completed, commits, blocks: [{index, blockId, size,
//        stored, puts}]}], analyses: [{analysisId, horseId, status}]}
import { createHash } from 'node:crypto';
import { bearerOf } from './hub.mjs';

const SESSIONS = '/api/analyses/upload-sessions';

function state(session) {
	session.uploads ??= {
		config: { chunkSizeBytes: 65536, blockDelayMs: 0, completeDelayMs: 0, holdBlocksAfter: -1, holdCompletion: false },
		byClientId: new Map(),
		analyses: []
	};
	return session.uploads;
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return {};
	}
}

function describe(upload, blobOrigin) {
	return {
		uploadSessionId: upload.uploadSessionId,
		analysisId: upload.analysisId,
		completed: upload.completed,
		uploadUrl: `${blobOrigin}/videos/${upload.uploadSessionId}.mp4?sv=2023-11-03&sr=b&sig=fake`,
		chunkSizeBytes: upload.chunkSizeBytes,
		fileSize: upload.fileSize,
		blocks: upload.blocks.map((b) => ({ index: b.index, blockId: b.blockId, size: b.size, uploaded: b.stored }))
	};
}

function openSession(s, request, blobOrigin) {
	const uploads = state(s);
	const body = jsonBody(request);
	const clientUploadId = String(body.clientUploadId ?? '');
	const fileSize = Number(body.fileSize);
	if (!clientUploadId || !Number.isInteger(fileSize) || fileSize <= 0) {
		return { status: 400, body: { error: 'clientUploadId and fileSize are required' } };
	}
	let upload = uploads.byClientId.get(clientUploadId);
	if (!upload) {
		const n = uploads.byClientId.size + 1;
		const chunk = uploads.config.chunkSizeBytes;
		const blocks = [];
		for (let index = 0; index * chunk < fileSize; index++) {
			const blockId = Buffer.from(`block-${String(index).padStart(6, '0')}`).toString('base64');
			blocks.push({ index, blockId, size: Math.min(chunk, fileSize - index * chunk), stored: false, puts: 0 });
		}
		upload = {
			clientUploadId,
			uploadSessionId: `us-${n}`,
			analysisId: `analysis-${n}`,
			horseId: body.horseId,
			fileSize,
			chunkSizeBytes: chunk,
			completed: false,
			commits: 0,
			blocks
		};
		uploads.byClientId.set(clientUploadId, upload);
	}
	return { status: 200, body: describe(upload, blobOrigin) };
}

function complete(s, id) {
	const uploads = state(s);
	const upload = [...uploads.byClientId.values()].find((u) => u.uploadSessionId === id);
	if (!upload) return { status: 404, body: { error: 'Upload session not found' } };
	if (!upload.completed) {
		if (upload.blocks.some((b) => !b.stored)) return { status: 409, body: { error: 'Blocks are missing' } };
		upload.commits += 1;
		upload.completed = true;
		uploads.analyses.push({ analysisId: upload.analysisId, horseId: upload.horseId, status: 'in_queue' });
	}
	return {
		status: 200,
		body: { analysisId: upload.analysisId, status: 'in_queue' },
		delayMs: uploads.config.completeDelayMs,
		hold: uploads.config.holdCompletion ? 'completion' : undefined
	};
}

/** The reply of an upload route of the API, or undefined. */
export function uploadApiReply(s, request, { blobOrigin }) {
	if (request.path !== SESSIONS && !request.path.startsWith(`${SESSIONS}/`)) return undefined;
	if (!bearerOf(request.headers)) return { status: 401, body: { error: 'Unauthorized' } };
	if (request.method === 'POST' && request.path === SESSIONS) return openSession(s, request, blobOrigin);
	const done = /^\/api\/analyses\/upload-sessions\/([^/]+)\/complete$/.exec(request.path);
	if (request.method === 'POST' && done) return complete(s, decodeURIComponent(done[1]));
	return undefined;
}

/** The blob store's Put Block of an upload session's video, or undefined. */
export function uploadBlobReply(s, request) {
	const target = /^\/videos\/([^/]+)\.mp4$/.exec(request.path);
	if (!target || request.method !== 'PUT') return undefined;
	const uploads = state(s);
	const upload = [...uploads.byClientId.values()].find((u) => u.uploadSessionId === target[1]);
	const query = new URLSearchParams(request.query);
	const block = upload?.blocks.find((b) => b.blockId === query.get('blockid'));
	if (!upload || query.get('comp') !== 'block' || !block) return { status: 404, body: 'BlobNotFound' };
	const bytes = Buffer.from(request.bodyBase64 ?? '', 'base64');
	const md5 = createHash('md5').update(bytes).digest('base64');
	if (request.headers['x-ms-version'] !== '2023-11-03' || request.headers['content-md5'] !== md5 || bytes.length !== block.size) {
		return { status: 400, body: 'InvalidBlock' };
	}
	block.stored = true;
	block.puts += 1;
	const after = uploads.config.holdBlocksAfter;
	const held = after >= 0 && upload.blocks.filter((b) => b.stored).length > after;
	return { status: 201, body: '', delayMs: uploads.config.blockDelayMs, hold: held ? 'blocks' : undefined };
}

/** GET and POST /__fake/uploads. */
export function uploadsControl(s, method, json) {
	const uploads = state(s);
	if (method === 'POST') {
		for (const key of ['chunkSizeBytes', 'blockDelayMs', 'completeDelayMs', 'holdBlocksAfter']) {
			if (Number.isInteger(json[key]) && json[key] >= 0) uploads.config[key] = json[key];
		}
		if (typeof json.holdCompletion === 'boolean') uploads.config.holdCompletion = json.holdCompletion;
		return { ok: true };
	}
	return {
		sessions: [...uploads.byClientId.values()].map(({ horseId: _h, ...u }) => ({ ...u, blocks: u.blocks.map((b) => ({ ...b })) })),
		analyses: uploads.analyses
	};
}
