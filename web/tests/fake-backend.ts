// A page suite's view of the fake back end: a session of its own, a host
// double whose HTTP plugin really sends to it, and the page's contracts joined
// with idle parts (lib/testing/wiring.ts) before each test.
//
//   const backend = useFakeBackend();          // at the top of a suite file
//   await backend.fake.script('/api/horses', { status: 200, body: [] });
//   ... page code runs against it through backend.host ...
//   const [sent] = await backend.fake.requests('/api/horses');
import { afterEach, beforeEach, inject } from 'vitest';
import { installHostDouble, uninstallHostDouble, type HostDouble } from '$lib/host/testing';
import { useRealHttp } from '$lib/host/testing-http';
import { wireForTests } from '$lib/testing/wiring';
import { fakeBackendClient, type FakeBackendClient } from '../../tests/fakes/backend/client.mjs';

export interface FakeBackendSuite {
	fake: FakeBackendClient;
	/** The double of the current test (a new one before each test). */
	readonly host: HostDouble;
	session: string;
}

let suites = 0;

export function useFakeBackend(): FakeBackendSuite {
	const session = `suite-${process.pid}-${++suites}-${Math.random().toString(36).slice(2, 8)}`;
	const fake = fakeBackendClient({ session });
	let host: HostDouble | null = null;
	const suite: FakeBackendSuite = {
		fake,
		session,
		get host() {
			if (!host) throw new Error('the host double exists only inside a test');
			return host;
		}
	};
	beforeEach(async () => {
		const state = inject('fakeBackend');
		if (!state.available) throw new Error(state.reason);
		await fake.reset();
		host = installHostDouble();
		useRealHttp(host, { session });
		// The page's contracts with idle parts; a suite replaces the ones it watches.
		wireForTests();
	});
	afterEach(() => {
		uninstallHostDouble();
		host = null;
	});
	return suite;
}
