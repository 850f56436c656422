// The fake real-time hub: the hub's own negotiation and a WebSocket speaking
// its JSON protocol (messages end with the record separator 0x1e), on the API
// port. The back end's POST /api/signalr/negotiate (builtins.mjs) hands out the
// hub address `http://<host>/hub/<session>` and an access token; the client then
//
//   POST /hub/<session>/negotiate?negotiateVersion=1   (Bearer <hub token>)
//   GET  /hub/<session>?id=<connectionToken>&access_token=<hub token>  (upgrade)
//
// and sends the handshake {"protocol":"json","version":1}. Tokens that the test
// revoked (dropHub with revokeTokens) are refused with 401 at both steps.
// The WebSocket layer is written here on Node's upgrade event: text and binary
// frames (masked from the client), fragments, ping/pong and close.
import crypto from 'node:crypto';

const RS = '\x1e';
const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const PING_EVERY_MS = 10_000;

export const HUB_PREFIX = '/hub/';

export function hubPath(sessionId) {
	return `${HUB_PREFIX}${encodeURIComponent(sessionId || '~')}`;
}

/** The session of a hub path, or undefined when the path is not the hub's. */
export function hubSessionOf(pathname) {
	if (!pathname.startsWith(HUB_PREFIX)) return undefined;
	const name = decodeURIComponent(pathname.slice(HUB_PREFIX.length).split('/')[0]);
	return name === '~' ? '' : name;
}

/** Hub state of one fake session. */
export class HubState {
	constructor() {
		this.tokens = new Map(); // token -> {revoked}
		this.connections = [];
		this.counter = 0;
	}

	issueToken() {
		this.counter += 1;
		const token = `hub-${this.counter}-${crypto.randomBytes(6).toString('hex')}`;
		this.tokens.set(token, { revoked: false });
		return token;
	}

	accepts(token) {
		const entry = token ? this.tokens.get(token) : undefined;
		return entry !== undefined && !entry.revoked;
	}

	/** Sends an invocation to every open connection; answers how many got it. */
	push(target, args) {
		const text = JSON.stringify({ type: 1, target, arguments: args }) + RS;
		let delivered = 0;
		for (const c of this.connections) {
			if (c.open && c.handshaken) {
				c.sendText(text);
				delivered += 1;
			}
		}
		return delivered;
	}

	/** Destroys every connection without a close message (as a network loss does). */
	drop({ revokeTokens = false } = {}) {
		if (revokeTokens) for (const entry of this.tokens.values()) entry.revoked = true;
		let dropped = 0;
		for (const c of this.connections) {
			if (c.open) {
				c.destroy();
				dropped += 1;
			}
		}
		return dropped;
	}

	describe() {
		return this.connections.map((c) => ({ token: c.token, open: c.open, handshaken: c.handshaken, at: c.at }));
	}

	closeAll() {
		for (const c of this.connections) if (c.open) c.destroy();
	}
}

/** The token of an `Authorization: Bearer …` header, or undefined. */
export function bearerOf(headers) {
	return /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1];
}

/** The hub's negotiation (an HTTP route); returns a Reply for the fake's sender. */
export function hubHttpReply(hub, record) {
	if (record.method !== 'POST' || !record.path.endsWith('/negotiate')) {
		return { status: 404, body: { error: `the hub has no route ${record.method} ${record.path}` } };
	}
	if (!hub.accepts(bearerOf(record.headers))) return { status: 401, body: { error: 'Unauthorized' } };
	const connectionId = crypto.randomUUID();
	return {
		status: 200,
		body: {
			negotiateVersion: 1,
			connectionId,
			connectionToken: `ct-${connectionId}`,
			availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }]
		}
	};
}

class WsConnection {
	constructor(socket, token, hub) {
		this.socket = socket;
		this.token = token;
		this.hub = hub;
		this.open = true;
		this.handshaken = false;
		this.at = Date.now();
		this.buffer = Buffer.alloc(0);
		this.fragments = [];
		this.text = '';
		socket.on('data', (chunk) => this.#receive(chunk));
		socket.on('close', () => this.#closed());
		socket.on('error', () => this.#closed());
		this.pinger = setInterval(() => this.sendText(JSON.stringify({ type: 6 }) + RS), PING_EVERY_MS);
		this.pinger.unref?.();
	}

	#closed() {
		this.open = false;
		clearInterval(this.pinger);
	}

	destroy() {
		this.#closed();
		this.socket.destroy();
	}

	#frame(opcode, payload) {
		const len = payload.length;
		let head;
		if (len < 126) head = Buffer.from([0x80 | opcode, len]);
		else if (len < 65536) {
			head = Buffer.alloc(4);
			head[0] = 0x80 | opcode;
			head[1] = 126;
			head.writeUInt16BE(len, 2);
		} else {
			head = Buffer.alloc(10);
			head[0] = 0x80 | opcode;
			head[1] = 127;
			head.writeBigUInt64BE(BigInt(len), 2);
		}
		if (this.open) this.socket.write(Buffer.concat([head, payload]));
	}

	sendText(text) {
		this.#frame(0x1, Buffer.from(text, 'utf8'));
	}

	#receive(chunk) {
		this.buffer = Buffer.concat([this.buffer, chunk]);
		for (;;) {
			if (this.buffer.length < 2) return;
			const fin = (this.buffer[0] & 0x80) !== 0;
			const opcode = this.buffer[0] & 0x0f;
			const masked = (this.buffer[1] & 0x80) !== 0;
			let len = this.buffer[1] & 0x7f;
			let at = 2;
			if (len === 126) {
				if (this.buffer.length < 4) return;
				len = this.buffer.readUInt16BE(2);
				at = 4;
			} else if (len === 127) {
				if (this.buffer.length < 10) return;
				len = Number(this.buffer.readBigUInt64BE(2));
				at = 10;
			}
			const maskAt = at;
			if (masked) at += 4;
			if (this.buffer.length < at + len) return;
			const payload = Buffer.from(this.buffer.subarray(at, at + len));
			if (masked) for (let i = 0; i < len; i++) payload[i] ^= this.buffer[maskAt + (i % 4)];
			this.buffer = this.buffer.subarray(at + len);
			this.#onFrame(fin, opcode, payload);
		}
	}

	#onFrame(fin, opcode, payload) {
		if (opcode === 0x8) {
			this.#frame(0x8, payload.subarray(0, 2));
			this.socket.end();
			this.#closed();
			return;
		}
		if (opcode === 0x9) return this.#frame(0xa, payload);
		if (opcode === 0xa) return;
		this.fragments.push(payload);
		if (!fin) return;
		const data = Buffer.concat(this.fragments.splice(0)).toString('utf8');
		this.text += data;
		let end;
		while ((end = this.text.indexOf(RS)) >= 0) {
			const message = this.text.slice(0, end);
			this.text = this.text.slice(end + 1);
			this.#onMessage(message);
		}
	}

	#onMessage(text) {
		let message;
		try {
			message = JSON.parse(text);
		} catch {
			return this.destroy();
		}
		if (!this.handshaken) {
			if (message.protocol !== 'json') {
				this.sendText(JSON.stringify({ error: `the fake hub speaks only json, not ${message.protocol}` }) + RS);
				return this.destroy();
			}
			this.handshaken = true;
			this.sendText('{}' + RS);
			return;
		}
		if (message.type === 7) this.destroy();
	}
}

/** Answers an HTTP upgrade on a hub path; refuses what is not a valid hub WebSocket. */
export function hubUpgrade(hub, req, socket) {
	const url = new URL(req.url ?? '/', 'http://fake.invalid');
	const token = url.searchParams.get('access_token') ?? bearerOf(req.headers);
	const key = req.headers['sec-websocket-key'];
	const refuse = (status, text) => {
		socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
	};
	if (String(req.headers.upgrade ?? '').toLowerCase() !== 'websocket' || !key) return refuse(400, 'Bad Request');
	if (!url.searchParams.get('id')) return refuse(400, 'Bad Request');
	if (!hub.accepts(token)) return refuse(401, 'Unauthorized');
	const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
	socket.write(
		'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
			`Sec-WebSocket-Accept: ${accept}\r\n\r\n`
	);
	socket.setNoDelay(true);
	hub.connections.push(new WsConnection(socket, token, hub));
}
