// Built-in document routes of the fake back end, over the horses of horses.mjs
// and the diary entries of diaries.mjs (kept per session). They answer requests
// with a bearer token the fake issued; any other request falls through.
//
//   GET    /api/horses/{id}/documents       -> the horse's files, newest first
//   POST   /api/horses/{id}/documents       multipart "file" and "aiRead" ("true"/"false")
//          -> {document, indexOutcome}: "indexed" (renamed "Vet report {n}", category
//             vet_visit, a summary, two key findings and one found date a week ahead,
//             "Next vaccination", due) or "skipped"; 409 {error, document} when the
//             same bytes are already stored for the horse; 400 without a file; a file
//             above 10 MiB is answered 2 s late
//   GET    /api/documents                   -> the files of every horse the caller sees, with horseName
//   POST   /api/horse-documents/{id}/reindex -> {document, indexOutcome: "indexed"}
//   PATCH  /api/horse-documents/{id} {displayName?, category?, documentDate?} -> the document
//   DELETE /api/horse-documents/{id}        -> 204
//   GET    /api/horse-documents/{id}/url    -> {url} on the blob store, which serves the bytes
//   POST   /api/horse-document-dates/{dateId}/resolve {action, diaryId} -> the date with status = action
//   GET    /api/user/diary-calendar?dateFrom&dateTo&horseId -> diary events (a date slot of each
//          entry), "document" events (a file on its document date) and "suggestion" events (the
//          pending found dates), for the caller's horses
//
// Files of a shared horse need files access "view" to be read and "edit" to be
// written; anyone else gets 404.
import { createHash, randomUUID } from 'node:crypto';
import { bearerOf } from './hub.mjs';
import { store as horseStore } from './horses.mjs';

const NOT_FOUND = { status: 404, body: { error: 'Document not found' } };
const DAY_MS = 86_400_000;
const LARGE_FILE_BYTES = 10 * 1024 * 1024;
const LARGE_FILE_DELAY_MS = 2000;

function state(session) {
	session.documentData ??= { documents: new Map(), counter: 0 };
	return session.documentData;
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return {};
	}
}

/** "edit", "view" or undefined: what the caller may do with a horse's files (or, for "diary", its diary). */
function accessTo(session, horse, account, area = 'files') {
	if (!horse) return undefined;
	if (horse.ownerId === account.userId) return 'edit';
	const share = (horseStore(session).shares.get(horse.horseId) ?? []).find((x) => x.sharedWithUserId === account.userId);
	const level = share?.access?.[area] ?? (share ? 'view' : undefined);
	return level === 'none' ? undefined : level;
}

const day = (ms) => new Date(ms).toISOString().slice(0, 10);

function withHorseName(session, doc) {
	return { ...doc, horseName: horseStore(session).horses.get(doc.horseId)?.name ?? '' };
}

function readInto(doc) {
	doc.indexStatus = 'indexed';
	doc.summary = `Routine check of ${doc.originalFileName}: sound, vaccination due soon.`;
	doc.keyFindings = ['Sound at walk and trot', 'Influenza booster due'];
	doc.category = 'vet_visit';
	doc.documentDate = day(Date.now());
	if (doc.dates.length === 0) {
		doc.dates.push({ dateId: randomUUID(), date: day(Date.now() + 7 * DAY_MS), title: 'Next vaccination', due: true, status: 'pending' });
	}
}

function upload(session, request, account, horse, multipartPart) {
	const file = multipartPart(request, 'file');
	if (!file) return { status: 400, body: { error: 'No file' } };
	const aiRead = multipartPart(request, 'aiRead')?.bytes?.toString('utf8') !== 'false';
	const data = state(session);
	const hash = createHash('sha256').update(file.bytes).digest('hex');
	const same = [...data.documents.values()].find((d) => d.horseId === horse.horseId && d.hash === hash);
	if (same) return { status: 409, body: { error: 'This file is already saved for this horse', document: publicDoc(session, same) } };
	data.counter += 1;
	const doc = {
		documentId: randomUUID(),
		horseId: horse.horseId,
		displayName: file.filename ?? 'file',
		originalFileName: file.filename ?? 'file',
		category: 'other',
		documentDate: null,
		sizeBytes: file.bytes.length,
		contentType: file.type ?? 'application/octet-stream',
		createdAt: new Date().toISOString(),
		summary: null,
		keyFindings: [],
		indexStatus: 'not_indexed',
		dates: [],
		uploadedByUserId: account.userId,
		hash,
		bytes: file.bytes
	};
	if (aiRead) {
		readInto(doc);
		doc.displayName = `Vet report ${data.counter}`;
	}
	data.documents.set(doc.documentId, doc);
	// Reading a large file takes the real service a while: the page must stay usable meanwhile.
	const delayMs = file.bytes.length > LARGE_FILE_BYTES ? LARGE_FILE_DELAY_MS : 0;
	return { status: 201, body: { document: publicDoc(session, doc), indexOutcome: aiRead ? 'indexed' : 'skipped' }, delayMs };
}

function publicDoc(session, doc) {
	const { hash: _hash, bytes: _bytes, ...rest } = withHorseName(session, doc);
	return rest;
}

function visibleDocs(session, account) {
	const horses = horseStore(session).horses;
	return [...state(session).documents.values()].filter((d) => accessTo(session, horses.get(d.horseId), account));
}

function diaryEvents(session, account, horseIds) {
	const horses = horseStore(session).horses;
	const events = [];
	for (const entry of session.diaryData?.values() ?? []) {
		const horse = horses.get(entry.horseId);
		if (!horseIds.has(entry.horseId) || !accessTo(session, horse, account, 'diary')) continue;
		const date = Object.keys(entry)
			.filter((k) => /^field\d+$/.test(k))
			.map((k) => entry[k])
			.find((v) => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v));
		if (!date) continue;
		const message = [entry.field2, entry.field3, entry.field6].find((v) => typeof v === 'string' && v && !/^\d{4}-/.test(v)) ?? entry.category;
		events.push({
			date,
			eventType: 'visit',
			diaryId: entry.diaryId,
			horseId: entry.horseId,
			horseName: horse?.name ?? '',
			category: entry.category,
			message,
			files: (entry.files ?? []).map((f) => ({ documentId: f.documentId, name: f.name }))
		});
	}
	return events;
}

function calendar(session, request, account) {
	const params = new URLSearchParams(request.query);
	const from = params.get('dateFrom');
	const to = params.get('dateTo');
	const only = params.get('horseId');
	const horses = horseStore(session).horses;
	const horseIds = new Set([...horses.values()].filter((h) => accessTo(session, h, account, 'info') && (!only || h.horseId === only)).map((h) => h.horseId));
	const events = diaryEvents(session, account, horseIds);
	for (const doc of visibleDocs(session, account)) {
		if (!horseIds.has(doc.horseId)) continue;
		const horseName = horses.get(doc.horseId)?.name ?? '';
		events.push({ date: doc.documentDate ?? doc.createdAt.slice(0, 10), eventType: 'document', diaryId: `doc-${doc.documentId}`, horseId: doc.horseId, horseName, message: doc.displayName });
		for (const found of doc.dates) {
			if (found.status !== 'pending') continue;
			events.push({
				date: found.date,
				eventType: 'suggestion',
				diaryId: found.dateId,
				horseId: doc.horseId,
				horseName,
				category: found.category ?? 'vaccinations',
				message: found.title,
				file: { documentId: doc.documentId, name: doc.displayName },
				due: found.due,
				match: null,
				canManage: accessTo(session, horses.get(doc.horseId), account) === 'edit'
			});
		}
	}
	const inRange = events.filter((e) => (!from || e.date >= from) && (!to || e.date < to));
	return { status: 200, body: inRange };
}

/** The reply of a document route, or undefined when the request is none of them. */
export function documentsReply(session, server, request, context = {}) {
	if (server === 'blob') {
		const id = /^\/horse-documents\/([^/]+)$/.exec(request.path)?.[1];
		const doc = request.method === 'GET' && id ? state(session).documents.get(decodeURIComponent(id)) : undefined;
		return doc ? { status: 200, body: doc.bytes, headers: { 'content-type': doc.contentType } } : undefined;
	}
	if (server !== 'api') return undefined;
	const path = request.path;
	if (!/^\/api\/(horses\/[^/]+\/documents|documents|horse-documents\/|horse-document-dates\/|user\/diary-calendar)/.test(path)) return undefined;
	const token = bearerOf(request.headers);
	const account = token ? session.issued.get(token) : undefined;
	if (!account) return undefined;
	const data = state(session);
	const horses = horseStore(session).horses;

	const own = /^\/api\/horses\/([^/]+)\/documents$/.exec(path);
	if (own) {
		const horse = horses.get(decodeURIComponent(own[1]));
		const access = accessTo(session, horse, account);
		if (!access) return { status: 404, body: { error: 'Horse not found' } };
		if (request.method === 'GET') {
			const list = [...data.documents.values()].filter((d) => d.horseId === horse.horseId).reverse();
			return { status: 200, body: list.map((d) => publicDoc(session, d)) };
		}
		if (request.method !== 'POST') return undefined;
		if (access !== 'edit') return { status: 403, body: { error: 'Forbidden' } };
		return upload(session, request, account, horse, context.multipartPart);
	}
	if (path === '/api/documents' && request.method === 'GET') {
		return { status: 200, body: visibleDocs(session, account).reverse().map((d) => publicDoc(session, d)) };
	}
	if (path === '/api/user/diary-calendar' && request.method === 'GET') return calendar(session, request, account);

	const resolve = /^\/api\/horse-document-dates\/([^/]+)\/resolve$/.exec(path);
	if (resolve && request.method === 'POST') {
		const dateId = decodeURIComponent(resolve[1]);
		for (const doc of data.documents.values()) {
			const found = doc.dates.find((d) => d.dateId === dateId);
			if (!found) continue;
			if (accessTo(session, horses.get(doc.horseId), account) !== 'edit' && doc.uploadedByUserId !== account.userId) {
				return { status: 403, body: { error: 'Forbidden' } };
			}
			const { action, diaryId } = jsonBody(request);
			if (!['added', 'linked', 'dismissed', 'pending'].includes(action)) return { status: 400, body: { error: 'Unknown action' } };
			found.status = action;
			const entry = diaryId ? session.diaryData?.get(diaryId) : undefined;
			if (entry && (action === 'added' || action === 'linked')) {
				entry.files = [...(entry.files ?? []), { documentId: doc.documentId, name: doc.displayName }];
			}
			return { status: 200, body: found };
		}
		return { status: 404, body: { error: 'Date not found' } };
	}

	const m = /^\/api\/horse-documents\/([^/]+)(\/url|\/reindex)?$/.exec(path);
	if (!m) return undefined;
	const doc = data.documents.get(decodeURIComponent(m[1]));
	const access = doc && accessTo(session, horses.get(doc.horseId), account);
	if (!access) return NOT_FOUND;
	const key = `${request.method} ${m[2] ?? ''}`;
	if (key === 'GET /url') return { status: 200, body: { url: `${context.blobOrigin}/horse-documents/${encodeURIComponent(doc.documentId)}` } };
	if (access !== 'edit') return { status: 403, body: { error: 'Forbidden' } };
	if (key === 'POST /reindex') {
		readInto(doc);
		return { status: 200, body: { document: publicDoc(session, doc), indexOutcome: 'indexed' } };
	}
	if (key === 'PATCH ') {
		const changes = jsonBody(request);
		if (typeof changes.displayName === 'string') {
			if (!changes.displayName.trim() || changes.displayName.length > 160) return { status: 400, body: { error: 'Name must be 1 to 160 characters' } };
			doc.displayName = changes.displayName;
		}
		if (typeof changes.category === 'string') doc.category = changes.category;
		if (changes.documentDate !== undefined) doc.documentDate = changes.documentDate || null;
		return { status: 200, body: publicDoc(session, doc) };
	}
	if (key === 'DELETE ') {
		data.documents.delete(doc.documentId);
		return { status: 204 };
	}
	return undefined;
}
