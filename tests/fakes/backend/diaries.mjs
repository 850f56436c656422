// Built-in diary routes of the fake back end, over the horses of horses.mjs
// (kept per session). They answer requests with a bearer token the fake issued;
// any other request falls through.
//
//   GET    /api/horses/{id}/diaries?limit=&category=&cursor=
//          -> {items, pageSize, hasMore, nextCursor}, oldest first; the cursor is
//             the offset of the next page; an ETag over the whole answer (304 on a match)
//   POST   /api/horses/{id}/diaries {horseId, category, field1..field10}
//          -> 201 the entry (diaryId a UUID, createdAt = updatedAt, createdByUserId); a repeat of
//             a clientRequestId the caller sent before answers the first reply, no second entry
//   PUT    /api/horses/{id}/diaries/{diaryId} {.., fieldsVersion} -> the entry with the slots replaced
//   DELETE /api/horses/{id}/diaries/{diaryId} -> 200 {message}
//
// The owner, and anyone the horse is shared with at diary access "edit", may
// write; "view" may read; anyone else gets 404. A write of another user's entry
// on a shared horse is 403. A slot longer than 1000 characters, or one that is
// not a string or null, is 400 {error}; an unknown diary is 404 {error}.
import { createHash, randomUUID } from 'node:crypto';
import { bearerOf } from './hub.mjs';
import { oncePerClientRequest } from './client-requests.mjs';

const SLOTS = Array.from({ length: 10 }, (_, i) => `field${i + 1}`);
const MAX_SLOT = 1000;
const NOT_FOUND = { status: 404, body: { error: 'Horse not found' } };

function horses(session) {
	// The same lazily made store as horses.mjs: seeded horses first.
	if (!session.horseData) {
		const seeded = (session.horses ?? []).filter((h) => h && h.horseId).map((h) => [h.horseId, { ...h }]);
		session.horseData = { horses: new Map(seeded), shares: new Map(), transfers: new Map(), images: new Map(), counter: 0 };
	}
	return session.horseData;
}

function diaries(session) {
	session.diaryData ??= new Map();
	return session.diaryData;
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return {};
	}
}

/** "edit", "view" or undefined: what the caller may do with the horse's diary. */
function diaryAccess(session, horse, account) {
	if (horse.ownerId === account.userId) return 'edit';
	const share = (horses(session).shares.get(horse.horseId) ?? []).find((x) => x.sharedWithUserId === account.userId);
	if (!share) return undefined;
	const level = share.access?.diary ?? 'view';
	return level === 'none' ? undefined : level;
}

function slotError(body) {
	for (const slot of SLOTS) {
		const v = body[slot];
		if (v === undefined || v === null) continue;
		if (typeof v !== 'string') return `${slot} must be text`;
		if (v.length > MAX_SLOT) return `${slot} is longer than ${MAX_SLOT} characters`;
	}
	return null;
}

const slotsOf = (body) => Object.fromEntries(SLOTS.map((s) => [s, typeof body[s] === 'string' && body[s] !== '' ? body[s] : null]));

function list(session, horseId, query) {
	const params = new URLSearchParams(query);
	const limit = Math.max(1, Math.min(100, Number(params.get('limit')) || 100));
	const category = params.get('category');
	const offset = Number(params.get('cursor') ?? 0) || 0;
	const all = [...diaries(session).values()].filter((e) => e.horseId === horseId && (!category || e.category === category));
	const items = all.slice(offset, offset + limit);
	const hasMore = offset + limit < all.length;
	const body = { items, pageSize: limit, hasMore, nextCursor: hasMore ? String(offset + limit) : null };
	const etag = `"${createHash('sha1').update(JSON.stringify(body)).digest('hex').slice(0, 16)}"`;
	return { status: 200, body, etag };
}

/** The reply of a diary route, or undefined when the request is none of them. */
export function diaryReply(session, server, request) {
	if (server !== 'api') return undefined;
	const m = /^\/api\/horses\/([^/]+)\/diaries(?:\/([^/]+))?$/.exec(request.path);
	if (!m) return undefined;
	const token = bearerOf(request.headers);
	const account = token ? session.issued.get(token) : undefined;
	if (!account) return undefined;
	const horseId = decodeURIComponent(m[1]);
	const diaryId = m[2] === undefined ? undefined : decodeURIComponent(m[2]);
	const horse = horses(session).horses.get(horseId);
	const access = horse && diaryAccess(session, horse, account);
	if (!access) return NOT_FOUND;
	if (diaryId === undefined && request.method === 'GET') return list(session, horseId, request.query);
	if (access !== 'edit') return { status: 403, body: { error: 'Forbidden' } };
	const store = diaries(session);
	if (diaryId === undefined) {
		if (request.method !== 'POST') return undefined;
		const body = jsonBody(request);
		return oncePerClientRequest(session, account, body, () => {
			const problem = slotError(body);
			if (problem) return { status: 400, body: { error: problem } };
			const now = new Date().toISOString();
			const entry = {
				diaryId: randomUUID(),
				horseId,
				category: typeof body.category === 'string' && body.category ? body.category : 'general',
				...slotsOf(body),
				createdAt: now,
				updatedAt: now,
				createdByUserId: account.userId
			};
			store.set(entry.diaryId, entry);
			return { status: 201, body: entry };
		});
	}
	const entry = store.get(diaryId);
	if (!entry || entry.horseId !== horseId) return { status: 404, body: { error: 'Diary entry not found' } };
	const ownEntry = horse.ownerId === account.userId || entry.createdByUserId === account.userId;
	if (request.method === 'PUT') {
		if (!ownEntry) return { status: 403, body: { error: 'Forbidden' } };
		const body = jsonBody(request);
		const problem = slotError(body);
		if (problem) return { status: 400, body: { error: problem } };
		Object.assign(entry, slotsOf(body), { updatedAt: new Date().toISOString() });
		if (typeof body.category === 'string' && body.category) entry.category = body.category;
		return { status: 200, body: entry };
	}
	if (request.method === 'DELETE') {
		if (!ownEntry) return { status: 403, body: { error: 'Forbidden' } };
		store.delete(diaryId);
		return { status: 200, body: { message: 'Diary entry deleted' } };
	}
	return undefined;
}
