// Starts the one fake back end for the whole page-suite run (suites reach it
// through tests/fake-backend.ts). When its ports are taken — outside the
// developer's own network namespace — the run goes on and only the suites that
// need the fake fail, with the reason.
import type { TestProject } from 'vitest/node';
import { startFakeBackend, type FakeBackend } from '../../tests/fakes/backend/server.mjs';

declare module 'vitest' {
	export interface ProvidedContext {
		fakeBackend: { available: boolean; reason: string };
	}
}

let fake: FakeBackend | null = null;

export default async function setup(project: TestProject) {
	try {
		fake = await startFakeBackend({ apiPort: 7071, blobPort: 10000, sitePort: 7080 });
		project.provide('fakeBackend', { available: true, reason: '' });
	} catch (error) {
		const reason = `the fake back end could not listen on 127.0.0.1:7071/10000/7080 (${String(error)}); run the page suites inside your network namespace`;
		project.provide('fakeBackend', { available: false, reason });
	}
	return async () => {
		await fake?.close();
		fake = null;
	};
}
