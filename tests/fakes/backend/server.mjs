// The one fake back end for page suites and end-to-end runs: the API on
// localhost:7071 (127.0.0.1 and ::1), the blob store on 127.0.0.1:10000 and the
// product website on 127.0.0.1:7080, as the test build's settings name them. The host's GoogleTest suites keep their own
// cpp-httplib fake (tests/fakes/fake_backend.hpp).
//
// Start it in-process or as a program (main.mjs prints one JSON line when ready):
//
//   const fake = await startFakeBackend({ apiPort: 7071, blobPort: 10000, sitePort: 7080 });
//   node tests/fakes/backend/main.mjs --api-port 7071 --blob-port 10000 --site-port 7080 [--seed]
//
// With `seed` the app's session holds the demo data of seed.mjs (scripts/run).
//
// Everything is controlled over HTTP under /__fake/ on either port (client.mjs
// wraps it for JS, tests/e2e/hostkit.py for Python), so the app, a page suite
// and the test steering them all talk to the same process:
//
//   POST /__fake/script   {session?, server?, method?, path, replies: [Reply]}
//        Replaces the script of one route. Replies are used in order; the last
//        one repeats. server "api" (default), "blob" or "site"; method "*" (default)
//        matches any; a path ending in "*" matches by prefix. The query string
//        is not part of the route.
//   GET  /__fake/requests?session=&server=   -> [RecordedRequest], oldest first
//   POST /__fake/reset    {session?}          forgets scripts, requests, accounts
//        and lets every held answer go
//   POST /__fake/release  {session?, name}    lets the answers held as `name` go,
//        and every later one at once
//   POST /__fake/accounts {session?, account} adds an account for the built-in
//        sign-in routes (see accounts.mjs)
//   POST /__fake/google/authorize {session?, code, codeChallenge, codeChallengeMethod}
//        plays Google's authorization step: the code was issued to a request
//        with this PKCE challenge, so its exchange needs the matching verifier
//   GET  /__fake/health   -> {"ok": true}
//   GET  /__fake/mailbox?session= -> {verifications: [{email, token}]}, the sign-up
//        mails sent, oldest first (the test reads its link as the user would)
//   POST /__fake/notifications {session?, notifications: [ServerNotification]}
//        adds records to the list the built-in notification routes serve
//   POST /__fake/hub/push {session?, target = "newNotification", arguments: [..]}
//        sends one invocation to every open hub connection -> {delivered: n}
//   POST /__fake/hub/drop {session?, revokeTokens = false} destroys every hub
//        connection without a close message; with revokeTokens the hub tokens
//        handed out so far stop working -> {dropped: n}
//   GET  /__fake/hub/connections?session= -> [{token, open, handshaken, at}]
//   GET/POST /__fake/uploads  analysis upload sessions and blocks (uploads.mjs)
//   POST /__fake/results {session?, analysis, result?, overlay?, videoPath?, cleanVideoPath?}
//        an analysis with its files (results.mjs)
//   GET/POST /__fake/analyses analyses for the list, comparison and shared viewer (analyses-list.mjs)
//   GET/POST /__fake/analysis-runs  the analysing service's plans and records (analysis-runs.mjs)
//
// The real-time hub (hub.mjs) lives on the API port under /hub/<session>; the
// built-in POST /api/signalr/negotiate names it.
//
// Reply: {status = 200, body (text, or any JSON value sent as JSON), bodyBase64
// (binary bytes, instead of body), headers
// {name: value}, delayMs, etag (sent as ETag; a request whose If-None-Match
// equals it gets 304 without a body), drop (true: the connection is destroyed
// without an answer), passThrough (true: the built-in route acts and answers at
// once, its answer held back for delayMs: a back end that did the work and
// whose answer is late or lost), hold (a name: the answer waits until a release
// of that name, after the built-in route acted when passThrough; a test that
// needs a request still open waits for it at the fake and releases it when done)}.
//
// RecordedRequest: {server, method, path, query, headers (lower-case names),
// body (UTF-8 text), bodyBase64, at (epoch ms)}. Preflights are recorded too
// (method OPTIONS) and always answered by the CORS layer, never by a script.
//
// Sessions keep parallel test files apart: a request carrying the header
// "x-fake-session: <id>" (the page suites' HTTP double adds it) is scripted and
// recorded under that session; everything else (the real app) under "". The
// header itself is not recorded.
//
// Routes without a script fall back to the built-in routes (builtins.mjs: the
// account routes of the sign-in flow, "/api/errors" …), then to 404
// {"error": "no reply scripted for <METHOD> <path>"}. Later features add their
// endpoints to builtins.mjs.
import http from 'node:http';
import { builtinReply } from './builtins.mjs';
import { HubState, hubHttpReply, hubSessionOf, hubUpgrade } from './hub.mjs';
import { seedSession } from './seed.mjs';
import { uploadsControl } from './uploads.mjs';
import { resultsControl } from './results.mjs';
import { analysesListControl } from './analyses-list.mjs';
import { analysisRunsControl } from './analysis-runs.mjs';

const SESSION_HEADER = 'x-fake-session';
const EXPOSED_HEADERS = 'etag, x-correlation-id, x-total-count, content-type, content-length, retry-after';

/** State of one session: its scripts, what it received, its accounts. */
class Session {
	constructor(id) {
		this.id = id;
		this.hub = new HubState();
		this.notifications = [];
		this.scripts = new Map();
		this.requests = [];
		this.accounts = [];
		this.issued = new Map();
		// Google codes by value: the PKCE challenge of the authorization request.
		this.googleGrants = new Map();
		this.counter = 0;
		// Held answers by name: opened for good by a release, until the reset.
		this.holds = new Map();
	}

	/** The gate of a held answer, made closed on first use. */
	hold(name) {
		let gate = this.holds.get(name);
		if (!gate) {
			let open;
			gate = { opened: new Promise((r) => (open = r)), open: () => open() };
			this.holds.set(name, gate);
		}
		return gate;
	}
}

function routeKey(server, method, path) {
	return `${server} ${method.toUpperCase()} ${path}`;
}

function readBody(req) {
	return new Promise((resolve, reject) => {
		const chunks = [];
		req.on('data', (c) => chunks.push(c));
		req.on('end', () => resolve(Buffer.concat(chunks)));
		req.on('error', reject);
	});
}

function corsHeaders(req) {
	const origin = req.headers.origin;
	return {
		'access-control-allow-origin': origin || '*',
		...(origin ? { 'access-control-allow-credentials': 'true', vary: 'Origin' } : {}),
		'access-control-expose-headers': EXPOSED_HEADERS
	};
}

function send(res, req, status, body, headers = {}) {
	const all = { ...corsHeaders(req), ...lowerKeys(headers) };
	let data = Buffer.alloc(0);
	if (body !== undefined && body !== null && status !== 204 && status !== 304) {
		if (typeof body === 'string') data = Buffer.from(body);
		else if (Buffer.isBuffer(body)) data = body;
		else {
			data = Buffer.from(JSON.stringify(body));
			if (!('content-type' in all)) all['content-type'] = 'application/json';
		}
		if (!('content-type' in all)) all['content-type'] = 'text/plain; charset=utf-8';
	}
	all['content-length'] = String(data.length);
	res.writeHead(status, all);
	res.end(data);
}

function lowerKeys(headers) {
	const out = {};
	for (const [k, v] of Object.entries(headers ?? {})) out[k.toLowerCase()] = String(v);
	return out;
}

export class FakeBackend {
	constructor() {
		/** @type {Map<string, Session>} */
		this.sessions = new Map();
		this.servers = [];
		this.apiPort = 0;
		this.blobPort = 0;
		this.sitePort = 0;
		/** Whether the app's session ("") starts with the demo data of seed.mjs (also after a reset). */
		this.seeded = false;
	}

	session(id = '') {
		let s = this.sessions.get(id);
		if (!s) {
			s = new Session(id);
			if (this.seeded && id === '') seedSession(s);
			this.sessions.set(id, s);
		}
		return s;
	}

	/** In-process form of POST /__fake/script. */
	script({ session = '', server = 'api', method = '*', path, replies }) {
		if (typeof path !== 'string' || !path.startsWith('/')) throw new Error('a script needs a path beginning with "/"');
		if (!Array.isArray(replies) || replies.length === 0) throw new Error('a script needs at least one reply');
		this.session(session).scripts.set(routeKey(server, method, path), [...replies]);
	}

	requests({ session = '', server } = {}) {
		return this.session(session).requests.filter((r) => server === undefined || r.server === server);
	}

	reset({ session = '' } = {}) {
		for (const gate of this.sessions.get(session)?.holds.values() ?? []) gate.open();
		this.sessions.get(session)?.hub.closeAll();
		this.sessions.delete(session);
	}

	addAccount({ session = '', account }) {
		this.session(session).accounts.push({ ...account });
	}

	#takeScripted(s, server, method, path) {
		const exact = [routeKey(server, method, path), routeKey(server, '*', path)];
		let script;
		for (const key of exact) script = script ?? s.scripts.get(key);
		if (!script) {
			for (const [key, replies] of s.scripts) {
				const [kServer, kMethod, kPath] = key.split(' ');
				if (kServer !== server || (kMethod !== '*' && kMethod !== method) || !kPath.endsWith('*')) continue;
				if (path.startsWith(kPath.slice(0, -1))) {
					script = replies;
					break;
				}
			}
		}
		if (!script) return undefined;
		return script.length > 1 ? script.shift() : script[0];
	}

	async #control(req, res, url, body) {
		const json = body.length ? JSON.parse(body.toString('utf8')) : {};
		const what = url.pathname.slice('/__fake/'.length);
		if (what === 'health') return send(res, req, 200, { ok: true });
		if (what === 'hub/connections' && req.method === 'GET') {
			return send(res, req, 200, this.session(url.searchParams.get('session') ?? '').hub.describe());
		}
		if (what === 'uploads') {
			const session = req.method === 'GET' ? (url.searchParams.get('session') ?? '') : (json.session ?? '');
			return send(res, req, 200, uploadsControl(this.session(session), req.method, json));
		}
		if (what === 'analyses') {
			const session = req.method === 'GET' ? (url.searchParams.get('session') ?? '') : (json.session ?? '');
			return send(res, req, 200, analysesListControl(this.session(session), req.method, json));
		}
		if (what === 'analysis-runs') {
			const session = req.method === 'GET' ? (url.searchParams.get('session') ?? '') : (json.session ?? '');
			return send(res, req, 200, analysisRunsControl(this.session(session), req.method, json));
		}
		if (what === 'mailbox' && req.method === 'GET') {
			const sent = this.session(url.searchParams.get('session') ?? '').verifications ?? new Map();
			return send(res, req, 200, { verifications: [...sent].map(([token, account]) => ({ email: account.email, token })) });
		}
		if (what === 'requests' && req.method === 'GET') {
			const server = url.searchParams.get('server') ?? undefined;
			return send(res, req, 200, this.requests({ session: url.searchParams.get('session') ?? '', server }));
		}
		if (req.method !== 'POST') return send(res, req, 405, { error: `${req.method} /__fake/${what}` });
		if (what === 'results') return send(res, req, 200, resultsControl(this.session(json.session ?? ''), json));
		if (what === 'script') this.script(json);
		else if (what === 'reset') this.reset(json);
		else if (what === 'release') {
			if (typeof json.name !== 'string' || json.name === '') throw new Error('a release needs the name of a hold');
			this.session(json.session ?? '').hold(json.name).open();
		}
		else if (what === 'accounts') this.addAccount(json);
		else if (what === 'google/authorize') {
			this.session(json.session ?? '').googleGrants.set(String(json.code), {
				challenge: String(json.codeChallenge ?? ''),
				method: String(json.codeChallengeMethod ?? '')
			});
		}
		else if (what === 'notifications') this.session(json.session ?? '').notifications.push(...(json.notifications ?? []));
		else if (what === 'hub/push') {
			const args = Array.isArray(json.arguments) ? json.arguments : [];
			return send(res, req, 200, { delivered: this.session(json.session ?? '').hub.push(json.target ?? 'newNotification', args) });
		} else if (what === 'hub/drop') {
			return send(res, req, 200, { dropped: this.session(json.session ?? '').hub.drop({ revokeTokens: json.revokeTokens === true }) });
		} else return send(res, req, 404, { error: `no control endpoint /__fake/${what}` });
		return send(res, req, 200, { ok: true });
	}

	async handle(server, req, res) {
		const url = new URL(req.url ?? '/', 'http://fake.invalid');
		let body;
		try {
			body = await readBody(req);
		} catch {
			return;
		}
		if (url.pathname.startsWith('/__fake/')) {
			try {
				return await this.#control(req, res, url, body);
			} catch (error) {
				return send(res, req, 400, { error: String(error?.message ?? error) });
			}
		}

		// The hub's own requests come from the real-time client, which sends no
		// session header: its address carries the session instead.
		const hubSession = server === 'api' ? hubSessionOf(url.pathname) : undefined;
		const sessionId = hubSession ?? String(req.headers[SESSION_HEADER] ?? '');
		const s = this.session(sessionId);
		const headers = {};
		for (const [k, v] of Object.entries(req.headers)) {
			if (k !== SESSION_HEADER) headers[k] = Array.isArray(v) ? v.join(', ') : String(v);
		}
		const record = {
			server,
			method: req.method ?? 'GET',
			path: url.pathname,
			query: url.search.slice(1),
			headers,
			body: body.toString('utf8'),
			bodyBase64: body.toString('base64'),
			at: Date.now()
		};
		s.requests.push(record);

		if (req.method === 'OPTIONS') {
			return send(res, req, 204, null, {
				'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
				'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
				'access-control-max-age': '600'
			});
		}

		if (hubSession !== undefined) return this.#reply(req, res, headers, hubHttpReply(s.hub, record));
		const scripted = this.#takeScripted(s, server, record.method, record.path);
		const builtin = () =>
			builtinReply(s, server, record, { blobOrigin: `http://127.0.0.1:${this.blobPort}` }) ?? {
				status: 404,
				body: { error: `no reply scripted for ${record.method} ${record.path}` }
			};
		const reply = scripted?.passThrough
			? { ...builtin(), delayMs: scripted.delayMs, hold: scripted.hold }
			: (scripted ?? builtin());
		if (typeof reply.hold === 'string') await s.hold(reply.hold).opened;
		return this.#reply(req, res, headers, reply);
	}

	async #reply(req, res, headers, reply) {
		if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
		if (reply.drop) {
			req.socket.destroy();
			return;
		}
		const replyHeaders = { ...(reply.headers ?? {}) };
		if (reply.etag) {
			replyHeaders.etag = reply.etag;
			if (headers['if-none-match'] === reply.etag) return send(res, req, 304, null, replyHeaders);
		}
		const body = typeof reply.bodyBase64 === 'string' ? Buffer.from(reply.bodyBase64, 'base64') : reply.body;
		return send(res, req, reply.status ?? 200, body, replyHeaders);
	}

	async #listen(server, port, host) {
		const srv = http.createServer((req, res) => {
			this.handle(server, req, res).catch((error) => {
				if (!res.headersSent) send(res, req, 500, { error: String(error?.message ?? error) });
			});
		});
		srv.keepAliveTimeout = 1000;
		if (server === 'api') {
			srv.on('upgrade', (req, socket) => {
				const url = new URL(req.url ?? '/', 'http://fake.invalid');
				const hubSession = hubSessionOf(url.pathname);
				if (hubSession === undefined) return socket.destroy();
				hubUpgrade(this.session(hubSession).hub, req, socket);
			});
		}
		await new Promise((resolve, reject) => {
			srv.once('error', reject);
			srv.listen(port, host, () => {
				srv.off('error', reject);
				resolve();
			});
		});
		this.servers.push(srv);
		return srv.address().port;
	}

	/** Listens; rejects (listening nowhere) when a port is taken. */
	async start({ apiPort = 7071, blobPort = 10000, sitePort = 7080, seed = false } = {}) {
		this.seeded = seed;
		try {
			this.apiPort = await this.#listen('api', apiPort, '127.0.0.1');
			// "localhost" may resolve to ::1 first; answer there too when the system has it.
			await this.#listen('api', this.apiPort, '::1').catch((error) => {
				if (error?.code === 'EADDRINUSE') throw error;
			});
			this.blobPort = await this.#listen('blob', blobPort, '127.0.0.1');
			this.sitePort = await this.#listen('site', sitePort, '127.0.0.1');
		} catch (error) {
			await this.close();
			throw error;
		}
		return this;
	}

	async close() {
		for (const s of this.sessions.values()) s.hub.closeAll();
		const servers = this.servers.splice(0);
		await Promise.all(
			servers.map(
				(srv) =>
					new Promise((resolve) => {
						srv.close(() => resolve());
						srv.closeAllConnections?.();
					})
			)
		);
	}
}

export async function startFakeBackend(options = {}) {
	return new FakeBackend().start(options);
}
