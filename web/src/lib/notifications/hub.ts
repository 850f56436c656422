// The real-time hub connection: the back end negotiates the hub address and an
// access token, then the SignalR client connects (its own negotiation, then
// WebSocket) and the server method "newNotification" reaches the listeners.
//
//   const stop = onHubNotification((record) => ...);   // keys already lower camel case
//   await connectNotificationHub();                     // returns when connected, or fails (and tries again on the reconnection delays)
//   await disconnectNotificationHub();
import {
	HubConnectionBuilder,
	HubConnectionState,
	JsonHubProtocol,
	LogLevel,
	type HubConnection,
	type IRetryPolicy
} from '@microsoft/signalr';
import { apiRequestData } from '$lib/api';
import { lowerFirstKeys } from './types';

export type HubListener = (record: Record<string, unknown>) => void;

interface Negotiation {
	url: string;
	accessToken: string;
}

/** Waits before the first five reconnection attempts; 30 s for every further one, without end. */
export const RECONNECT_DELAYS_MS = [0, 2_000, 5_000, 10_000, 30_000] as const;

export function reconnectDelay(previousRetryCount: number): number {
	return RECONNECT_DELAYS_MS[previousRetryCount] ?? 30_000;
}

let connection: HubConnection | null = null;
let connecting = false;
/** Advances at every disconnect, so an attempt that overlapped one never becomes current. */
let counter = 0;
/** A failed start is tried again on the reconnection delays, until one connects or a disconnect. */
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let failedStarts = 0;
const listeners = new Set<HubListener>();

// The client library reconnects only a connection that was once up: a first
// start that fails (a busy or briefly unreachable back end) would otherwise
// leave the page without live notifications until it is shown again.
function retryStart(mine: number): void {
	if (retryTimer !== null || counter !== mine) return;
	const delay = reconnectDelay(failedStarts);
	failedStarts += 1;
	retryTimer = setTimeout(() => {
		retryTimer = null;
		if (counter === mine) connectNotificationHub().catch(() => {});
	}, delay);
}

async function negotiate(): Promise<Negotiation> {
	const reply = await apiRequestData<Partial<Negotiation>>('/signalr/negotiate', { method: 'POST' });
	if (typeof reply?.url !== 'string' || reply.url === '') throw new Error('The hub negotiation named no hub address.');
	return { url: reply.url, accessToken: typeof reply.accessToken === 'string' ? reply.accessToken : '' };
}

function deliver(payload: unknown): void {
	if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return;
	const record = lowerFirstKeys(payload) as Record<string, unknown>;
	for (const listener of [...listeners]) {
		try {
			listener(record);
		} catch (error) {
			console.error('[SignalR] A notification listener failed:', error);
		}
	}
}

export async function connectNotificationHub(): Promise<void> {
	if ((connection && connection.state === HubConnectionState.Connected) || connecting) return;
	connecting = true;
	const mine = counter;
	try {
		const first = await negotiate();
		if (counter !== mine) return;

		// The hub token is short-lived: every reconnection attempt asks the back
		// end for a fresh one (the retry policy runs before each attempt), so a
		// connection lost after its token expired still comes back.
		let token = first.accessToken;
		let renew = false;
		const retryPolicy: IRetryPolicy = {
			nextRetryDelayInMilliseconds: (context) => {
				renew = true;
				return reconnectDelay(context.previousRetryCount);
			}
		};
		const hub = new HubConnectionBuilder()
			.withUrl(first.url, {
				accessTokenFactory: async () => {
					if (renew) {
						renew = false;
						token = (await negotiate()).accessToken;
					}
					return token;
				}
			})
			.withHubProtocol(new JsonHubProtocol())
			.configureLogging(LogLevel.Warning)
			.withAutomaticReconnect(retryPolicy)
			.build();
		connection = hub;

		hub.on('newNotification', (payload: unknown) => {
			if (counter !== mine || connection !== hub) return;
			deliver(payload);
		});
		hub.onreconnecting(() => console.log('[SignalR] Reconnecting...'));
		hub.onclose(() => {
			console.log('[SignalR] Connection closed, will retry on next connect call');
			if (connection === hub) connection = null;
		});

		await hub.start();
		if (counter !== mine) {
			await hub.stop().catch(() => {});
			return;
		}
		failedStarts = 0;
		console.log('[SignalR] Connected');
	} catch (error) {
		if (counter === mine) {
			connection = null;
			retryStart(mine);
		}
		throw error;
	} finally {
		if (counter === mine) connecting = false;
	}
}

export async function disconnectNotificationHub(): Promise<void> {
	counter += 1;
	connecting = false;
	if (retryTimer !== null) clearTimeout(retryTimer);
	retryTimer = null;
	failedStarts = 0;
	const current = connection;
	connection = null;
	await current?.stop().catch((error: unknown) => console.warn('[SignalR] Stopping the connection failed:', error));
}

export function onHubNotification(listener: HubListener): () => void {
	listeners.add(listener);
	return () => {
		listeners.delete(listener);
	};
}

/** The state of the current connection, for tests and diagnostics. */
export function notificationHubState(): HubConnectionState | null {
	return connection?.state ?? null;
}

export const notificationHub = { connectNotificationHub, disconnectNotificationHub, onHubNotification };
