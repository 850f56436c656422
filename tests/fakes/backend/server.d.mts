// Types of server.mjs (see its header for the control API).
export interface Reply {
	status?: number;
	body?: unknown;
	headers?: Record<string, string | undefined>;
	delayMs?: number;
	/** The answer waits for a release of this name. */
	hold?: string;
	etag?: string;
	drop?: boolean;
}

export interface RecordedRequest {
	server: 'api' | 'blob' | 'site';
	method: string;
	path: string;
	query: string;
	headers: Record<string, string>;
	body: string;
	bodyBase64: string;
	at: number;
}

export declare class FakeBackend {
	apiPort: number;
	blobPort: number;
	sitePort: number;
	script(route: { session?: string; server?: string; method?: string; path: string; replies: Reply[] }): void;
	requests(filter?: { session?: string; server?: string }): RecordedRequest[];
	reset(options?: { session?: string }): void;
	addAccount(options: { session?: string; account: Record<string, unknown> }): void;
	start(options?: { apiPort?: number; blobPort?: number; sitePort?: number; seed?: boolean }): Promise<FakeBackend>;
	close(): Promise<void>;
}

export declare function startFakeBackend(options?: { apiPort?: number; blobPort?: number; sitePort?: number; seed?: boolean }): Promise<FakeBackend>;
