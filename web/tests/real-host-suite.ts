// Data-layer suites over a real host: a new host for every test, and the page
// modules loaded anew against it.
import { afterEach, beforeEach, vi } from 'vitest';
import { realHostAvailable, reloadPageModules, startRealHost, type RealHost } from '$lib/host/real-host';

export type SessionLink = typeof import('$lib/api/session-link');

/** The module under test (`load`) and the session link, loaded anew against `host`. */
export async function freshPageModules<M>(
	host: RealHost,
	load: () => Promise<M>
): Promise<{ mod: M; session: SessionLink }> {
	await reloadPageModules(host);
	return { mod: await load(), session: await import('$lib/api/session-link') };
}

/** Before each test a new real host handed to `ready` (console warnings muted); `current` is closed after it. */
export function realHostEachTest(ready: (host: RealHost) => Promise<void>, current: () => RealHost): void {
	let started = false;
	beforeEach(async (context) => {
		// Without a host build a developer's run skips; under CI the guard throws.
		if (!realHostAvailable()) context.skip();
		await ready(await startRealHost());
		started = true;
		vi.spyOn(console, 'warn').mockImplementation(() => {});
	});
	afterEach(async () => {
		if (started) await current().close();
		started = false;
	});
}
