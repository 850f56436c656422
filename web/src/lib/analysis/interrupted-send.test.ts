// The note of a send under way, over the real host's files: what a restart finds.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { freshPageModules, realHostEachTest } from '../../../tests/real-host-suite';
import { realHostAvailable, startRealHost, type RealHost } from '$lib/host/real-host';

type Module = typeof import('./interrupted-send');

let host: RealHost;
let mod: Module;

describe.skipIf(!realHostAvailable())('interrupted send', () => {
	realHostEachTest(
		async (started) => {
			host = started;
			mkdirSync(join(host.dataDir, 'offline-data'), { recursive: true });
			({ mod } = await freshPageModules(host, () => import('./interrupted-send')));
		},
		() => host
	);

	async function restart(): Promise<void> {
		await host.close(true);
		host = await startRealHost({ root: host.root });
		({ mod } = await freshPageModules(host, () => import('./interrupted-send')));
	}

	it('finds a send the app stopped in, once, and only for the user who sent it', async () => {
		await mod.markSendStarted({ userId: 'u1', horseId: 'h1', startedAt: 5 });
		await restart();
		expect(await mod.takeInterruptedSend('u1')).toEqual({ userId: 'u1', horseId: 'h1', startedAt: 5 });
		expect(await mod.takeInterruptedSend('u1')).toBeNull();

		await mod.markSendStarted({ userId: 'u1', horseId: 'h1', startedAt: 6 });
		await restart();
		expect(await mod.takeInterruptedSend('u2')).toBeNull();
		expect(await mod.takeInterruptedSend('u1')).toBeNull();

		// A send that ended (stored or refused) leaves nothing behind.
		await mod.markSendStarted({ userId: 'u1', horseId: 'h1', startedAt: 7 });
		await mod.clearSendMark();
		await restart();
		expect(await mod.takeInterruptedSend('u1')).toBeNull();
	});
});
