// Built-in horse routes of the fake back end: horses with photos, shares and
// ownership transfers, kept per session for the accounts of the sign-in
// routes. They answer requests with a bearer token the fake issued; any other
// request falls through (a test that made its own token scripts what it needs).
//
//   GET    /api/horses                      -> own horses, then the ones shared with the caller
//                                             ({isShared, access, permission, administratorName})
//   POST   /api/horses {name, ..., clientRequestId?} -> 201 the new horse (horseId a UUID, ownerId, createdAt);
//                                             a repeat of a clientRequestId the caller sent before
//                                             answers the first reply and makes no second horse
//   GET|PUT|DELETE /api/horses/{id}         -> the horse / changes merged / 200 {message}
//   GET    /api/horses/{id}/analyses        -> the horse's analyses that results.mjs holds, [] without
//   POST|GET|DELETE /api/horses/{id}/image  -> multipart field "file" kept (the horse then has an
//                                             imagePath); {uploadUrl} / {downloadUrl}
//                                             on the blob store (GET /horse-images/{id}) or 404 / 200 {}
//   GET|POST /api/horses/{id}/shares        -> the share list; POST {emailOrUsername, access, permission}:
//                                             404 {error} for an unknown user, 400 {error} for oneself
//   PATCH|DELETE /api/horses/{id}/shares/{shareId}
//   POST   /api/horses/{id}/transfer {emailOrUsername} -> {toEmail, toUserId, expiresAt}; an address
//                                             without an account is invited: 404 {error}, and the
//                                             pending transfer names the address
//   GET|DELETE /api/horses/{id}/transfer    -> the pending transfer or 404 / 204
//   POST   /api/horses/{id}/transfer/accept {keepPreviousOwnerAccess}
//   POST   /api/transfer/accept-by-token {token, keepPreviousOwnerAccess}: the token of a horse's
//                                             transfer is "transfer-" + horseId; 404 {error} when none
//   GET    /api/transfer/incoming           -> [{transferId, horseId, horseName, fromUsername, expiresAt}]
import { randomUUID } from 'node:crypto';
import { bearerOf } from './hub.mjs';
import { oncePerClientRequest } from './client-requests.mjs';

const NOT_FOUND = { status: 404, body: { error: 'Horse not found' } };
const ANALYZE_ACCESS = { info: 'view', analyses: 'edit', diary: 'view', finance: 'view', files: 'none' };
const WEEK_MS = 7 * 24 * 3600 * 1000;

/** The session's horses, shares, transfers and photos (seeded horses first); other route modules share it. */
export function store(session) {
	if (!session.horseData) {
		// Horses seeded into the session (the stand-in back end's demo account) are the first ones.
		const seeded = (session.horses ?? []).filter((h) => h && h.horseId).map((h) => [h.horseId, { ...h }]);
		session.horseData = { horses: new Map(seeded), shares: new Map(), transfers: new Map(), images: new Map(), counter: 0 };
	}
	return session.horseData;
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return {};
	}
}

const displayName = (a) => [a?.firstName ?? '', a?.lastName ?? ''].join(' ').trim() || a?.username || '';
const accountById = (s, id) => s.accounts.find((a) => a.userId === id);

function accountNamed(s, text) {
	const name = String(text ?? '').trim().toLowerCase();
	return s.accounts.find((a) => String(a.email ?? '').toLowerCase() === name || String(a.username ?? '').toLowerCase() === name);
}

/** The horse as the caller sees it, or undefined when they may not. */
function viewOf(s, horse, account) {
	if (horse.ownerId === account.userId) return { ...horse, isShared: false };
	const share = (store(s).shares.get(horse.horseId) ?? []).find((x) => x.sharedWithUserId === account.userId);
	if (!share) return undefined;
	const owner = accountById(s, horse.ownerId);
	return { ...horse, isShared: true, access: share.access, permission: share.permission, administratorName: displayName(owner) };
}

function moveHorse(s, horse, to, keepPrevious) {
	const data = store(s);
	const previous = horse.ownerId;
	horse.ownerId = to.userId;
	const shares = (data.shares.get(horse.horseId) ?? []).filter((x) => x.sharedWithUserId !== to.userId);
	if (keepPrevious) {
		const prev = accountById(s, previous);
		shares.push({
			shareId: `share-${++data.counter}`,
			sharedWithUserId: previous,
			sharedWithUsername: prev?.username,
			sharedWithFirstName: prev?.firstName,
			sharedWithLastName: prev?.lastName,
			access: { ...ANALYZE_ACCESS },
			permission: 'analyze'
		});
	}
	data.shares.set(horse.horseId, shares);
	data.transfers.delete(horse.horseId);
}

const publicTransfer = ({ toEmail, toUserId, expiresAt }) => ({ toEmail, toUserId: toUserId ?? null, expiresAt });

function horseRoute(s, r, account, id, rest, context) {
	const data = store(s);
	const horse = data.horses.get(id);
	const view = horse && viewOf(s, horse, account);
	const owner = horse?.ownerId === account.userId;
	const key = `${r.method} ${rest}`;
	if (key === 'POST /transfer/accept') {
		const transfer = data.transfers.get(id);
		if (!horse || !transfer || transfer.toUserId !== account.userId) return { status: 404, body: { error: 'Transfer not found' } };
		moveHorse(s, horse, account, jsonBody(r).keepPreviousOwnerAccess === true);
		return { status: 200, body: { message: 'Transfer accepted' } };
	}
	if (!view) return NOT_FOUND;
	switch (key) {
		case 'GET ':
			return { status: 200, body: view };
		case 'PUT ': {
			if (!owner && view.access?.info !== 'edit') return { status: 403, body: { error: 'Forbidden' } };
			const { horseId: _id, ownerId: _owner, ...changes } = jsonBody(r);
			Object.assign(horse, changes);
			return { status: 200, body: viewOf(s, horse, account) };
		}
		case 'DELETE ':
			if (!owner) return { status: 403, body: { error: 'Forbidden' } };
			for (const map of [data.horses, data.shares, data.transfers, data.images]) map.delete(id);
			return { status: 200, body: { message: 'Horse deleted' } };
		case 'GET /analyses': {
			const results = [...(s.resultsData?.analyses.values() ?? [])].map((e) => e.record).filter((r) => r.horseId === id);
			const listed = (s.analyses ?? []).filter((a) => a.horseId === id && !results.some((r) => r.analysisId === a.analysisId));
			return { status: 200, body: [...results, ...listed] };
		}
		case 'GET /image':
			return data.images.has(id)
				? { status: 200, body: { downloadUrl: `${context.blobOrigin}/horse-images/${encodeURIComponent(id)}` } }
				: { status: 404, body: { error: 'No horse image' } };
		case 'POST /image': {
			const file = context.multipartPart(r, 'file');
			if (!file) return { status: 400, body: { error: 'No file' } };
			data.images.set(id, file);
			horse.imagePath = `horses/${id}.png`;
			return { status: 200, body: { uploadUrl: `${context.blobOrigin}/horse-images/${encodeURIComponent(id)}` } };
		}
		case 'DELETE /image':
			data.images.delete(id);
			delete horse.imagePath;
			return { status: 200, body: {} };
	}
	if (!owner) return { status: 403, body: { error: 'Forbidden' } };
	const shares = data.shares.get(id) ?? [];
	if (key === 'GET /shares') return { status: 200, body: shares };
	if (key === 'POST /shares') {
		const body = jsonBody(r);
		const to = accountNamed(s, body.emailOrUsername);
		if (!to) return { status: 404, body: { error: 'User not found' } };
		if (to.userId === account.userId) return { status: 400, body: { error: 'Cannot share a horse with yourself' } };
		const existing = shares.find((x) => x.sharedWithUserId === to.userId);
		if (existing) Object.assign(existing, { access: body.access, permission: body.permission });
		else {
			shares.push({
				shareId: `share-${++data.counter}`,
				sharedWithUserId: to.userId,
				sharedWithUsername: to.username,
				sharedWithFirstName: to.firstName,
				sharedWithLastName: to.lastName,
				access: body.access,
				permission: body.permission
			});
		}
		data.shares.set(id, shares);
		return { status: 200, body: shares };
	}
	const shareMatch = /^\/shares\/([^/]+)$/.exec(rest);
	if (shareMatch) {
		const shareId = decodeURIComponent(shareMatch[1]);
		const share = shares.find((x) => x.shareId === shareId);
		if (!share) return { status: 404, body: { error: 'Share not found' } };
		if (r.method === 'PATCH') {
			const body = jsonBody(r);
			Object.assign(share, { access: body.access, permission: body.permission });
			return { status: 200, body: shares };
		}
		if (r.method === 'DELETE') {
			data.shares.set(id, shares.filter((x) => x !== share));
			return { status: 204 };
		}
	}
	if (key === 'POST /transfer') {
		const text = String(jsonBody(r).emailOrUsername ?? '').trim();
		const to = accountNamed(s, text);
		if (to?.userId === account.userId) return { status: 400, body: { error: 'You already own this horse' } };
		const transfer = {
			transferId: `transfer-${++data.counter}`,
			token: `transfer-${id}`,
			fromUserId: account.userId,
			toEmail: to?.email ?? text,
			toUserId: to?.userId,
			expiresAt: new Date(Date.now() + WEEK_MS).toISOString()
		};
		data.transfers.set(id, transfer);
		if (!to) return { status: 404, body: { error: 'User not found: an invitation was sent' } };
		return { status: 200, body: publicTransfer(transfer) };
	}
	if (key === 'GET /transfer') {
		const transfer = data.transfers.get(id);
		return transfer ? { status: 200, body: publicTransfer(transfer) } : { status: 404, body: { error: 'No pending transfer' } };
	}
	if (key === 'DELETE /transfer') {
		data.transfers.delete(id);
		return { status: 204 };
	}
	return undefined;
}

function acceptByToken(s, r, account) {
	const data = store(s);
	const { token, keepPreviousOwnerAccess } = jsonBody(r);
	const entry = [...data.transfers.entries()].find(([, t]) => t.token === token);
	if (!entry) return { status: 404, body: { error: 'Transfer not found' } };
	const [horseId, transfer] = entry;
	const meant = transfer.toUserId ? transfer.toUserId === account.userId : String(transfer.toEmail).toLowerCase() === String(account.email).toLowerCase();
	if (!meant) return { status: 400, body: { error: 'This transfer is meant for another account' } };
	moveHorse(s, data.horses.get(horseId), account, keepPreviousOwnerAccess === true);
	return { status: 200, body: { horseId, message: 'Transfer accepted' } };
}

function incoming(s, account) {
	const data = store(s);
	const list = [...data.transfers.entries()]
		.filter(([, t]) => t.toUserId === account.userId)
		.map(([horseId, t]) => ({
			transferId: t.transferId,
			horseId,
			horseName: data.horses.get(horseId)?.name,
			fromUsername: accountById(s, t.fromUserId)?.username,
			expiresAt: t.expiresAt
		}));
	return { status: 200, body: list };
}

/** The reply of a horse route, or undefined when the request is none of them. */
export function horsesReply(session, server, request, context) {
	if (server === 'blob') {
		const id = /^\/horse-images\/([^/]+)$/.exec(request.path)?.[1];
		const file = request.method === 'GET' && id ? store(session).images.get(decodeURIComponent(id)) : undefined;
		return file ? { status: 200, body: file.bytes, headers: { 'content-type': file.type ?? 'application/octet-stream' } } : undefined;
	}
	if (server !== 'api' || !/^\/api\/(horses|transfer)(\/|$)/.test(request.path)) return undefined;
	const token = bearerOf(request.headers);
	const account = token ? session.issued.get(token) : undefined;
	if (!account) return undefined;
	const data = store(session);
	const line = `${request.method} ${request.path}`;
	if (line === 'GET /api/horses') {
		const all = [...data.horses.values()].map((h) => viewOf(session, h, account)).filter(Boolean);
		const list = [...all.filter((h) => !h.isShared), ...all.filter((h) => h.isShared)];
		return { status: 200, body: list, headers: { 'x-total-count': String(list.length) } };
	}
	if (line === 'POST /api/horses') {
		const body = jsonBody(request);
		return oncePerClientRequest(session, account, body, () => {
			if (!String(body.name ?? '').trim()) return { status: 400, body: { error: 'Name is required' } };
			const { horseId: _id, ownerId: _owner, clientRequestId: _client, ...fields } = body;
			const horse = { ...fields, horseId: randomUUID(), ownerId: account.userId, createdAt: new Date().toISOString().slice(0, 23), isActive: true };
			data.horses.set(horse.horseId, horse);
			return { status: 201, body: { ...horse, isShared: false } };
		});
	}
	if (line === 'POST /api/transfer/accept-by-token') return acceptByToken(session, request, account);
	if (line === 'GET /api/transfer/incoming') return incoming(session, account);
	const m = /^\/api\/horses\/([^/]+)(\/.*)?$/.exec(request.path);
	if (!m) return undefined;
	return horseRoute(session, request, account, decodeURIComponent(m[1]), m[2] ?? '', context);
}
