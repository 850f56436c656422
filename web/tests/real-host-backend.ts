// A page suite over the real host (velmora-invoke: files, SQL, the host's own
// commands) with the host double's HTTP plugin sending to the fake back end.
//
//   const suite = useRealHostWithBackend();           // a session of its own
//   const suite = useRealHostWithBackend({ hostSession: true });
//
// The host's own requests (`host_api_request`, downloads by the host) cannot
// carry the fake's session header, so they land in the fake's default session;
// `hostSession` puts the page's requests there too. Only one suite file may do
// that, or parallel files would mix their scripts.
import { afterEach, beforeEach, inject, vi } from 'vitest';
import { useRealHttp } from '$lib/host/testing-http';
import { realHostAvailable, startRealHost, type RealHost } from '$lib/host/real-host';
import { fakeBackendClient, type FakeBackendClient } from '../../tests/fakes/backend/client.mjs';

export interface RealHostSuite {
	fake: FakeBackendClient;
	readonly host: RealHost;
	/** A new host process over the same folders: an app restart as the files see it. */
	restart(): Promise<RealHost>;
}

let suites = 0;

export function useRealHostWithBackend(options: { hostSession?: boolean } = {}): RealHostSuite {
	const session = options.hostSession
		? ''
		: `real-${process.pid}-${++suites}-${Math.random().toString(36).slice(2, 8)}`;
	const fake = fakeBackendClient({ session });
	let host: RealHost | null = null;
	beforeEach(async (context) => {
		// The one guard of the suites over the real host: without a host build a
		// developer's run skips them; under CI it throws (see builtFileAvailable).
		if (!realHostAvailable()) context.skip();
		const state = inject('fakeBackend');
		if (!state.available) throw new Error(state.reason);
		await fake.reset();
		host = await startRealHost();
		useRealHttp(host.double, session ? { session } : {});
	});
	afterEach(async () => {
		await host?.close();
		host = null;
	});
	return {
		fake,
		async restart() {
			const root = this.host.root;
			await this.host.close(true);
			host = await startRealHost({ root });
			useRealHttp(host.double, session ? { session } : {});
			return host;
		},
		get host() {
			if (!host) throw new Error('the host exists only inside a test');
			return host;
		}
	};
}

/** The offline store's modules as the page has them now (call after reloadPageModules). */
export async function offlineModules() {
	return {
		offline: (await import('$lib/offline/offline-db')).offlineDb,
		queue: (await import('$lib/offline/sync-queue')).syncQueue,
		connectivity: (await import('$lib/connectivity/connectivity.svelte')).connectivity
	};
}

/** The device goes offline: the browser says so and two checks of the monitor confirm it. */
export async function goOffline(connectivity: { checkConnection(): Promise<void> }): Promise<void> {
	vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
	await connectivity.checkConnection();
	await connectivity.checkConnection();
}
