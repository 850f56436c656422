#!/usr/bin/env node
// Runs the fake back end as a program (see server.mjs for its control API):
//
//   node tests/fakes/backend/main.mjs [--api-port 7071] [--blob-port 10000] [--site-port 7080] [--seed]
//
// Prints one JSON line {"ready": true, "apiPort": …, "blobPort": …, "sitePort": …} once it
// listens (ports 0 pick free ones), or {"ready": false, "error": …} and exits 1.
// With --seed the app's session holds the demo data of seed.mjs, the ready line
// carries the demo account as `demo`, and the standard error stream says how
// to sign in. Ends on SIGTERM, SIGINT or when its standard input closes.
import { startFakeBackend } from './server.mjs';
import { DEMO_ACCOUNT, seedBanner } from './seed.mjs';

function option(name, fallback) {
	const at = process.argv.indexOf(name);
	if (at < 0) return fallback;
	const value = Number(process.argv[at + 1]);
	if (!Number.isInteger(value) || value < 0 || value > 65535) {
		console.log(JSON.stringify({ ready: false, error: `${name} needs a port number` }));
		process.exit(1);
	}
	return value;
}

const seed = process.argv.includes('--seed');

try {
	const fake = await startFakeBackend({ apiPort: option('--api-port', 7071), blobPort: option('--blob-port', 10000),
		sitePort: option('--site-port', 7080), seed
	});
	const stop = () => fake.close().then(() => process.exit(0));
	process.on('SIGTERM', stop);
	process.on('SIGINT', stop);
	process.stdin.on('end', stop);
	process.stdin.resume();
	const ready = { ready: true, apiPort: fake.apiPort, blobPort: fake.blobPort, sitePort: fake.sitePort };
	if (seed) {
		const { email, username, password } = DEMO_ACCOUNT;
		ready.demo = { email, username, password };
		for (const line of seedBanner(fake.apiPort)) console.error(line);
	}
	console.log(JSON.stringify(ready));
} catch (error) {
	console.log(JSON.stringify({ ready: false, error: String(error?.message ?? error) }));
	process.exit(1);
}
