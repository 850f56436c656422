// Types of client.mjs.
import type { RecordedRequest, Reply } from './server.mjs';

export type { RecordedRequest, Reply };

export interface RouteOptions {
	method?: string;
	server?: 'api' | 'blob' | 'site';
}

export interface FakeBackendClient {
	session: string;
	script(path: string, ...replies: (Reply | RouteOptions)[]): Promise<void>;
	requests(
		path?: string,
		filter?: { method?: string; server?: 'api' | 'blob' | 'site'; withPreflights?: boolean }
	): Promise<RecordedRequest[]>;
	addNotifications(...notifications: Record<string, unknown>[]): Promise<void>;
	hubPush(target: string, ...args: unknown[]): Promise<number>;
	hubDrop(options?: { revokeTokens?: boolean }): Promise<number>;
	hubConnections(): Promise<{ token: string; open: boolean; handshaken: boolean; at: number }[]>;
	addAccount(account: Record<string, unknown>): Promise<void>;
	/** Google issued `code` to an authorization request with this PKCE challenge. */
	googleAuthorize(code: string, codeChallenge: string, codeChallengeMethod: string): Promise<void>;
	reset(): Promise<void>;
	/** Lets the answers held as `name` go (and every later one at once). */
	release(name: string): Promise<void>;
	health(): Promise<{ ok: boolean }>;
}

export declare function fakeBackendClient(options?: { origin?: string; session?: string }): FakeBackendClient;
