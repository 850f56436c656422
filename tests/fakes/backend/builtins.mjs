// Built-in routes of the fake back end: what a request gets when no script
// covers its route. They hold a small account model per session so an
// end-to-end sign-in works without scripting every step.
//
// Account (POST /__fake/accounts): {userId, email, username, password,
// firstName?, lastName?, isEmailVerified = true, requiresUsername = false,
// userRoles = [], tokenLifetimeSeconds = 3600, ...any further profile fields}.
//
//   POST /api/login-with-email    {email, password}    -> profile + {token, refreshToken}
//   POST /api/login-with-username {username, password} -> the same
//        401 {error} for wrong credentials; 403 {error, requiresEmailVerification, email}
//        when the account's e-mail is not verified
//   POST /api/refresh-token {refreshToken}  -> {token, refreshToken} (the old
//        refresh token stops working); 401 {error, shouldLogout: true} for an unknown one
//   GET  /api/users/me (Bearer)             -> the profile; 401 without a known token
//   PATCH /api/users/me/locale (Bearer) {language?, timeZone?, currency?} -> 204; a
//        `currency` becomes the profile's `preferredCurrency`
//   POST /api/errors                        -> 204 (reports are only recorded)
//   GET  /api/get-current-horse-of-the-week -> {success: true, data: null}
//   GET  /api/health                        -> {status: "ok"} (no minimum client version)
//   POST /api/telemetry/client              -> 202 (reports are only recorded)
//   POST /api/telemetry/analysis-funnel     -> telemetry-routes.mjs
//   POST /api/register {username, email, password, firstName, lastName} -> 201
//        {message, userId}; 409 {error, code EMAIL_ALREADY_EXISTS or
//        USERNAME_ALREADY_EXISTS}; 400 {error, code VALIDATION_ERROR,
//        validationErrors} for a missing field. The account starts unverified
//        (verified at once in a seeded session) with a verification token.
//   GET  /api/users/verify-email?token= -> 200 {message}; 400 {message} for an unknown token
//   POST /api/users/resend-verification {email} -> 200 {message} (a new token); 429
//        {error, retryAfterSeconds} within 60 s of the last one
//   GET  /api/horses, GET /api/analyses (Bearer) -> the session's `horses` and
//        `analyses` (seed.mjs), [] without; analyses with x-total-count
//   POST /api/login-external {provider, idToken, firstName?, lastName?}
//        -> profile + tokens of the account whose e-mail the ID token's claims
//        name (no signature checked); 401 {error} for any other token
//
// Google's token endpoint (same server, path /token): a form with
// grant_type=authorization_code and a `code` that an account holds as
// `googleCode` -> {id_token (claims: that account's e-mail, aud the client_id),
// access_token, token_type, expires_in}; 400 {error: "invalid_grant"} otherwise,
// also when the code was issued with a PKCE challenge (POST /__fake/google/authorize)
// and `code_verifier` is missing or does not hash (S256) to it.
//
// Notifications (Bearer required; the list is the session's, filled through
// POST /__fake/notifications, newest first by createdAt):
//   GET    /api/notifications?limit=&offset= -> {notifications, total}
//   POST   /api/notifications/<id>/read      POST /api/notifications/read-all
//   DELETE /api/notifications/<id>           DELETE /api/notifications/read
//   POST   /api/signalr/negotiate            -> {url: the session's hub address, accessToken}
//   GET  /api/users/{id}/email-change-status (Bearer) -> {hasPendingChange: false}
//   POST /api/users/{id}/profile-image (Bearer, multipart field "file") -> keeps the
//        file; {uploadUrl} on the blob store, which then serves it at
//        GET /profile-images/{id}
//   GET  /api/users/{id}/profile-image      -> {downloadUrl} or 404 without a picture
//   DELETE /api/users/{id}/profile-image    -> forgets the picture; 200 {}
//
// The product website (server "site"): GET /feeds/blog/<code>.json gives
// sampleBlogFeed(code) for the eleven language codes, and each article's
// /feeds/blog/images/<slug>.webp a generated picture (PNG bytes).
//
// Analysis upload sessions and their blocks: uploads.mjs; the analysing service: analysis-runs.mjs.
//
// Add a feature's routes to ROUTES below: `"METHOD /path": (session, request) => Reply`.
import { createHash } from 'node:crypto';
import zlib from 'node:zlib';
import { bearerOf, hubPath } from './hub.mjs';
import { diaryReply } from './diaries.mjs';
import { documentsReply } from './documents.mjs';
import { horsesReply } from './horses.mjs';
import { resultsReply } from './results.mjs';
import { analysesListReply } from './analyses-list.mjs';
import { uploadApiReply, uploadBlobReply } from './uploads.mjs';
import { analysesServiceReply } from './analysis-runs.mjs';
import { TELEMETRY_ROUTES } from './telemetry-routes.mjs';
import { assistantReply } from './assistant.mjs';

function b64url(text) {
	return Buffer.from(text).toString('base64url');
}

/** An unsigned token whose claims the app reads (nobody checks a signature here). */
export function makeJwt(claims) {
	return `${b64url('{"alg":"HS256","typ":"JWT"}')}.${b64url(JSON.stringify(claims))}.c2ln`;
}

function profileOf(account) {
	const {
		password: _password,
		tokenLifetimeSeconds: _lifetime,
		googleCode: _googleCode,
		verificationSentAt: _sentAt,
		...rest
	} = account;
	return { isEmailVerified: true, requiresUsername: false, userRoles: [], ...rest };
}

function issue(session, account) {
	session.counter += 1;
	const lifetime = account.tokenLifetimeSeconds ?? 3600;
	const token = makeJwt({
		sub: account.userId,
		nameid: account.userId,
		email: account.email,
		exp: Math.floor(Date.now() / 1000) + lifetime,
		jti: `t${session.counter}`
	});
	const refreshToken = `refresh-${account.userId}-${session.counter}`;
	session.issued.set(refreshToken, account);
	session.issued.set(token, account);
	return { token, refreshToken };
}

function jsonBody(request) {
	try {
		return JSON.parse(request.body || '{}');
	} catch {
		return {};
	}
}

function signIn(session, request, field) {
	const body = jsonBody(request);
	const name = String(body[field] ?? '').toLowerCase();
	const account = session.accounts.find((a) => String(a[field] ?? '').toLowerCase() === name);
	if (!account || account.password !== body.password) {
		return { status: 401, body: { error: 'Invalid credentials' } };
	}
	if (account.isEmailVerified === false) {
		return {
			status: 403,
			body: { error: 'Please verify your email before logging in.', requiresEmailVerification: true, email: account.email }
		};
	}
	return { status: 200, body: { ...profileOf(account), ...issue(session, account) } };
}

const UNAUTHORIZED = { status: 401, body: { error: 'Unauthorized' } };

/** The claims of an unsigned-looking token, or undefined. */
function claimsOf(token) {
	try {
		const claims = JSON.parse(Buffer.from(String(token).split('.')[1] ?? '', 'base64url').toString('utf8'));
		return claims && typeof claims === 'object' ? claims : undefined;
	} catch {
		return undefined;
	}
}

function externalSignIn(session, request) {
	const { provider, idToken } = jsonBody(request);
	const email = String(claimsOf(idToken)?.email ?? '').toLowerCase();
	const account = email && session.accounts.find((a) => String(a.email ?? '').toLowerCase() === email);
	if (!['google', 'apple'].includes(provider) || !account) {
		return { status: 401, body: { error: 'External login failed' } };
	}
	return { status: 200, body: { ...profileOf(account), ...issue(session, account) } };
}

/** RFC 7636: only S256, and the verifier's SHA-256 (base64url) is the challenge. */
function pkceHolds(grant, form) {
	if (!grant) return true; // issued without a challenge
	const verifier = form.get('code_verifier') ?? '';
	if (grant.method !== 'S256' || !/^[A-Za-z0-9\-._~]{43,128}$/.test(verifier)) return false;
	return createHash('sha256').update(verifier).digest('base64url') === grant.challenge;
}

function googleToken(session, request) {
	const form = new URLSearchParams(request.body ?? '');
	const code = form.get('code');
	const account = code && session.accounts.find((a) => a.googleCode === code);
	if (form.get('grant_type') !== 'authorization_code' || !account || !pkceHolds(session.googleGrants.get(code), form)) {
		return { status: 400, body: { error: 'invalid_grant' } };
	}
	const idToken = makeJwt({ iss: 'https://accounts.google.com', aud: form.get('client_id'), sub: account.userId, email: account.email });
	return { status: 200, body: { access_token: 'google-access', id_token: idToken, token_type: 'Bearer', expires_in: 3599 } };
}

function listNotifications(s, r) {
	const query = new URLSearchParams(r.query);
	const limit = Math.max(0, Number(query.get('limit') ?? 50) || 50);
	const offset = Math.max(0, Number(query.get('offset') ?? 0) || 0);
	const sorted = [...s.notifications].sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt)));
	return { status: 200, body: { notifications: sorted.slice(offset, offset + limit), total: sorted.length } };
}

/** Routes whose path holds a notification id. */
function notificationRoute(s, r) {
	const m = /^\/api\/notifications\/([^/]+)(\/read)?$/.exec(r.path);
	if (!m || m[1] === 'read' || m[1] === 'read-all') return undefined;
	const id = decodeURIComponent(m[1]);
	const at = s.notifications.findIndex((n) => String(n.notificationId) === id);
	if (r.method === 'POST' && m[2]) {
		if (at < 0) return { status: 404, body: { error: 'Notification not found' } };
		s.notifications[at] = { ...s.notifications[at], isRead: true };
		return { status: 200, body: { success: true } };
	}
	if (r.method === 'DELETE' && !m[2]) {
		if (at < 0) return { status: 404, body: { error: 'Notification not found' } };
		s.notifications.splice(at, 1);
		return { status: 204 };
	}
	return undefined;
}

const REQUIRED_SIGN_UP_FIELDS = ['username', 'email', 'password', 'firstName', 'lastName'];

function register(session, request) {
	const body = jsonBody(request);
	const missing = REQUIRED_SIGN_UP_FIELDS.filter((f) => typeof body[f] !== 'string' || body[f].trim() === '');
	if (missing.length) {
		const validationErrors = Object.fromEntries(missing.map((f) => [f, [`${f} is required`]]));
		return { status: 400, body: { error: 'validation failed', code: 'VALIDATION_ERROR', validationErrors } };
	}
	const same = (field) => (a) => String(a[field] ?? '').toLowerCase() === body[field].toLowerCase();
	if (session.accounts.some(same('email'))) {
		return { status: 409, body: { error: 'This email address is already registered.', code: 'EMAIL_ALREADY_EXISTS' } };
	}
	if (session.accounts.some(same('username'))) {
		return { status: 409, body: { error: 'This username is already taken.', code: 'USERNAME_ALREADY_EXISTS' } };
	}
	session.counter += 1;
	const account = {
		userId: `u-${session.counter}-${body.username.toLowerCase()}`,
		email: body.email,
		username: body.username,
		password: body.password,
		firstName: body.firstName,
		lastName: body.lastName,
		isEmailVerified: session.autoVerify === true
	};
	session.accounts.push(account);
	newVerificationToken(session, account);
	return { status: 201, body: { message: 'Registration successful. Please check your email to verify your account.', userId: account.userId } };
}

function newVerificationToken(session, account) {
	session.counter += 1;
	const token = `verify-${account.userId}-${session.counter}`;
	session.verifications ??= new Map();
	session.verifications.set(token, account);
	account.verificationSentAt = Date.now();
	return token;
}

function verifyEmail(session, request) {
	const token = new URLSearchParams(request.query).get('token') ?? '';
	const account = session.verifications?.get(token);
	if (!account) return { status: 400, body: { message: 'Invalid or expired token' } };
	session.verifications.delete(token);
	account.isEmailVerified = true;
	return { status: 200, body: { message: 'Email verified successfully' } };
}

function resendVerification(session, request) {
	const email = String(jsonBody(request).email ?? '').toLowerCase();
	const account = session.accounts.find((a) => String(a.email ?? '').toLowerCase() === email);
	// Like the real service, the answer does not tell whether the address is known.
	if (!account || account.isEmailVerified !== false) return { status: 200, body: { message: 'Verification email sent' } };
	const waited = Date.now() - (account.verificationSentAt ?? 0);
	if (waited < 60_000) {
		return { status: 429, body: { error: 'Please wait before asking again.', retryAfterSeconds: Math.ceil((60_000 - waited) / 1000) } };
	}
	newVerificationToken(session, account);
	return { status: 200, body: { message: 'Verification email sent' } };
}

/**
 * The records of the signed-in account: a horse it owns, an analysis it made or
 * of a horse it owns. Records that name no owner at all are everyone's (tests
 * put such lists in).
 */
export function ownRecords(session, account, list) {
	const horses = [...(session.horses ?? []), ...(session.horseData?.horses?.values() ?? [])];
	const owners = new Map(horses.map((h) => [h.horseId, h.ownerId]));
	return list.filter((r) => {
		const owner = r.ownerId ?? r.userId ?? owners.get(r.horseId);
		return owner === undefined || owner === account.userId;
	});
}

/** GET /api/analyses/calendar?days&horseId: the account's analyses counted per day (UTC). */
function analysesCalendar(session, request) {
	const account = bearerAccount(session, request);
	if (!account) return UNAUTHORIZED;
	const query = new URLSearchParams(request.query ?? '');
	const days = Number(query.get('days')) || 0;
	const horseId = query.get('horseId');
	const since = days > 0 ? Date.now() - days * 86_400_000 : -Infinity;
	const counts = new Map();
	const listed = session.analysisList?.analyses ?? [];
	for (const a of ownRecords(session, account, [...(session.analyses ?? []), ...listed])) {
		const at = Date.parse(a.createdAt ?? '');
		if (!Number.isFinite(at) || at < since || (horseId && a.horseId !== horseId)) continue;
		const date = new Date(at).toISOString().slice(0, 10);
		counts.set(date, (counts.get(date) ?? 0) + 1);
	}
	return { status: 200, body: { data: [...counts].sort(([a], [b]) => a.localeCompare(b)).map(([date, count]) => ({ date, count })) } };
}

/** Profile fields a PUT /api/users/{id} may change. */
const PROFILE_FIELDS = ['firstName', 'lastName', 'username', 'phoneNumber', 'country', 'city', 'bio', 'preferredLanguage', 'preferredCurrency'];

function seededList(name) {
	return (session, request) => {
		// Only for tokens of its own accounts: a test that signs in with a token of
		// its making gets the old answer of an unknown route, not a 401 that signs it out.
		if (!bearerAccount(session, request)) return undefined;
		const list = ownRecords(session, bearerAccount(session, request), session[name] ?? []);
		return { status: 200, body: list, headers: { 'x-total-count': String(list.length) } };
	};
}

const ROUTES = {
	...TELEMETRY_ROUTES,
	'POST /api/register': register,
	'GET /api/users/verify-email': verifyEmail,
	'POST /api/users/resend-verification': resendVerification,
	'GET /api/horses': seededList('horses'),
	'GET /api/analyses': seededList('analyses'),
	'POST /api/login-with-email': (s, r) => signIn(s, r, 'email'),
	'POST /api/login-with-username': (s, r) => signIn(s, r, 'username'),
	'POST /api/login-external': externalSignIn,
	'POST /token': googleToken,
	'POST /api/refresh-token': (s, r) => {
		const { refreshToken } = jsonBody(r);
		const account = s.issued.get(refreshToken);
		if (!account || !String(refreshToken).startsWith('refresh-')) {
			return { status: 401, body: { error: 'Invalid refresh token', shouldLogout: true } };
		}
		s.issued.delete(refreshToken);
		return { status: 200, body: issue(s, account) };
	},
	'GET /api/users/me': (s, r) => {
		const account = bearerAccount(s, r);
		if (!account) return UNAUTHORIZED;
		return { status: 200, body: profileOf(account) };
	},
	'PATCH /api/users/me/locale': (s, r) => {
		const account = bearerAccount(s, r);
		if (!account) return UNAUTHORIZED;
		const { currency } = jsonBody(r);
		if (typeof currency === 'string') account.preferredCurrency = currency;
		return { status: 204 };
	},
	'POST /api/errors': () => ({ status: 204 }),
	// No horse of the week unless a test scripts one.
	'GET /api/get-current-horse-of-the-week': () => ({ body: { success: true, data: null } }),
	'GET /api/health': () => ({ status: 200, body: { status: 'ok' } }),
	'POST /api/telemetry/client': () => ({ status: 202 }),
	'GET /api/notifications': listNotifications,
	'POST /api/notifications/read-all': (s) => {
		s.notifications = s.notifications.map((n) => ({ ...n, isRead: true }));
		return { status: 200, body: { success: true } };
	},
	'DELETE /api/notifications/read': (s) => {
		s.notifications = s.notifications.filter((n) => !n.isRead);
		return { status: 204 };
	},
	'POST /api/signalr/negotiate': (s, r) => ({
		status: 200,
		body: { url: `http://${r.headers.host}${hubPath(s.id)}`, accessToken: s.hub.issueToken() }
	})
};

const NEEDS_BEARER = /^\/api\/(notifications|signalr)(\/|$)/;

function bearerAccount(session, request) {
	const token = bearerOf(request.headers);
	return token ? session.issued.get(token) : undefined;
}

/** The part named `name` of a multipart body: {filename, type, bytes}, or undefined. */
export function multipartPart(request, name) {
	const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(request.headers['content-type'] ?? '');
	if (!boundary) return undefined;
	const body = Buffer.from(request.bodyBase64 ?? '', 'base64');
	const marker = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
	let at = body.indexOf(marker);
	while (at !== -1) {
		const headEnd = body.indexOf('\r\n\r\n', at);
		if (headEnd === -1) return undefined;
		const head = body.subarray(at + marker.length, headEnd).toString('utf8');
		const next = body.indexOf(marker, headEnd);
		if (next === -1) return undefined;
		if (new RegExp(`name="${name}"`).test(head)) {
			return {
				filename: /filename="([^"]*)"/.exec(head)?.[1],
				type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]?.trim(),
				bytes: body.subarray(headEnd + 4, next - 2)
			};
		}
		at = next;
	}
	return undefined;
}

// Routes with the user id in the path.
const USER_ROUTES = [
	[
		/^PUT \/api\/users\/([^/]+)$/,
		(s, r, id) => {
			const account = s.accounts.find((a) => a.userId === id);
			const changes = jsonBody(r);
			if (!account || !changes || typeof changes !== 'object') return { status: 400, body: { error: 'Invalid profile' } };
			for (const field of PROFILE_FIELDS) if (typeof changes[field] === 'string') account[field] = changes[field];
			return { status: 200, body: profileOf(account) };
		}
	],
	[/^GET \/api\/users\/([^/]+)\/email-change-status$/, () => ({ status: 200, body: { hasPendingChange: false } })],
	[
		/^POST \/api\/users\/([^/]+)\/profile-image$/,
		(s, r, id, { blobOrigin }) => {
			const file = multipartPart(r, 'file');
			if (!file) return { status: 400, body: { error: 'No file' } };
			s.profileImages.set(id, file);
			return { status: 200, body: { uploadUrl: `${blobOrigin}/profile-images/${encodeURIComponent(id)}` } };
		}
	],
	[
		/^GET \/api\/users\/([^/]+)\/profile-image$/,
		(s, _r, id, { blobOrigin }) =>
			s.profileImages.has(id)
				? { status: 200, body: { downloadUrl: `${blobOrigin}/profile-images/${encodeURIComponent(id)}` } }
				: { status: 404, body: { error: 'No profile image' } }
	],
	[
		/^DELETE \/api\/users\/([^/]+)\/profile-image$/,
		(s, _r, id) => {
			s.profileImages.delete(id);
			return { status: 200, body: {} };
		}
	]
];

/** The built-in reply for a request, or undefined. */
export function builtinReply(session, server, request, context = {}) {
	session.profileImages ??= new Map();
	if (server === 'site') return siteReply(request);
	const storedShare = request.path === '/api/shared-analyses' ? resultsReply(session, server, request) : undefined;
	if (storedShare) return storedShare;
	// Before the analysis routes, which would take "calendar" for an analysis id.
	if (server === 'api' && request.method === 'GET' && request.path === '/api/analyses/calendar') return analysesCalendar(session, request);
	const listed = analysesListReply(session, server, request, context);
	if (listed) return listed;
	const horses = diaryReply(session, server, request) ?? documentsReply(session, server, request, { ...context, multipartPart }) ?? horsesReply(session, server, request, { ...context, multipartPart }) ?? resultsReply(session, server, request);
	if (horses) return horses;
	if (server === 'blob') {
		const put = uploadBlobReply(session, request);
		if (put) return put;
		const id = /^\/profile-images\/([^/]+)$/.exec(request.path)?.[1];
		const file = request.method === 'GET' && id ? session.profileImages.get(decodeURIComponent(id)) : undefined;
		return file ? { status: 200, body: file.bytes, headers: { 'content-type': file.type ?? 'application/octet-stream' } } : undefined;
	}
	if (server !== 'api') return undefined;
	const upload = uploadApiReply(session, request, context) ?? analysesServiceReply(session, request);
	if (upload) return upload;
	const assistant = assistantReply(session, request);
	if (assistant) return assistant;
	const line = `${request.method} ${request.path}`;
	for (const [pattern, reply] of USER_ROUTES) {
		const match = pattern.exec(line);
		if (!match) continue;
		const account = bearerAccount(session, request);
		if (!account) return UNAUTHORIZED;
		const id = decodeURIComponent(match[1]);
		if (account.userId !== id) return { status: 403, body: { error: 'Forbidden' } };
		return reply(session, request, id, context);
	}
	const route = ROUTES[`${request.method} ${request.path}`] ?? notificationRoute;
	if (NEEDS_BEARER.test(request.path) && !bearerOf(request.headers)) return UNAUTHORIZED;
	return route(session, request);
}

// ---- The product website (server "site") ------------------------------------

const FEED_LANGUAGES = ['en', 'it', 'de', 'fr', 'es', 'pt', 'nl', 'sv', 'no', 'da', 'pl'];
const FEED_SLUGS = ['reading-a-trot-analysis', 'filming-your-horse-well', 'why-symmetry-matters'];
const FEED_HUES = [[254, 89, 7], [32, 96, 160], [60, 130, 70]];

/** A small feed of three articles for a language code. */
export function sampleBlogFeed(code) {
	const index = code === 'en' ? '/blog' : `/${code}/blog`;
	const titles = ['Reading a trot analysis', 'Filming your horse well', 'Why symmetry matters'];
	const texts = [
		'What the head and pelvis curves tell you, and when to call the vet.',
		'Light, distance and two passes: five tips for a clip the analysis can read.',
		'Small differences between left and right are normal; here is where they stop being so.'
	];
	return {
		articles: FEED_SLUGS.map((slug, i) => ({
			title: code === 'en' ? titles[i] : `${titles[i]} (${code})`,
			description: texts[i],
			path: `${index}/${slug}`,
			imagePath: `/feeds/blog/images/${slug}.webp`
		}))
	};
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c >>> 0;
});

function crc32(bytes) {
	let c = 0xffffffff;
	for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
	return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
	const out = Buffer.alloc(12 + data.length);
	out.writeUInt32BE(data.length, 0);
	out.write(type, 4, 'latin1');
	data.copy(out, 8);
	out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
	return out;
}

/** A 320x180 PNG: a diagonal gradient of one colour, so each article looks different. */
export function gradientPng([r, g, b], width = 320, height = 180) {
	const rows = [];
	for (let y = 0; y < height; y++) {
		const row = Buffer.alloc(1 + width * 3);
		for (let x = 0; x < width; x++) {
			const f = 0.45 + 0.55 * ((x / width + y / height) / 2);
			row[1 + x * 3] = Math.round(r * f);
			row[2 + x * 3] = Math.round(g * f);
			row[3 + x * 3] = Math.round(b * f);
		}
		rows.push(row);
	}
	const header = Buffer.alloc(13);
	header.writeUInt32BE(width, 0);
	header.writeUInt32BE(height, 4);
	header[8] = 8;
	header[9] = 2;
	return Buffer.concat([
		Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
		pngChunk('IHDR', header),
		pngChunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
		pngChunk('IEND', Buffer.alloc(0))
	]);
}

function siteReply(request) {
	if (request.method !== 'GET') return undefined;
	const feed = /^\/feeds\/blog\/([a-z]{2})\.json$/.exec(request.path);
	if (feed && FEED_LANGUAGES.includes(feed[1])) return { body: sampleBlogFeed(feed[1]) };
	const image = /^\/feeds\/blog\/images\/([a-z0-9-]+)\.webp$/.exec(request.path);
	const at = image ? FEED_SLUGS.indexOf(image[1]) : -1;
	if (at >= 0) return { body: gradientPng(FEED_HUES[at]), headers: { 'content-type': 'image/png' } };
	return undefined;
}
