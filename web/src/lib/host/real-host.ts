// Page suites against the real host: the test double forwards every command it
// has no mock for to `velmora-invoke` (built beside the app in test builds),
// which runs the real plugins and command table over temporary folders.
//
//   const host = await startRealHost();          // fresh HOME and XDG_* folders
//   mockCommand('host_api_request', ...);         // mocks still win over the real host
//   ... page code calls plugin:sql|..., plugin:fs|..., offline_db_transaction ...
//   await host.close();                           // ends the process, removes the folders
//
// `startRealHost({ root: host.root })` starts a second process over the same
// folders: an app restart as far as the files are concerned.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { vi } from 'vitest';
import { installHostDouble, type HostDouble } from './testing';

const IDENTIFIER = 'com.ostrand.velmora';

/** The test build's folder: $VELMORA_BUILD_DIR, else the repository's build/. */
export function buildDir(): string {
	// Suites run from web/; the build folder sits beside it.
	return process.env.VELMORA_BUILD_DIR ?? resolve(process.cwd(), '..', 'build');
}

/** Where the test build put velmora-invoke. */
export function invokeBinary(): string {
	return join(buildDir(), 'velmora-invoke');
}

function underCi(): boolean {
	const ci = process.env.CI;
	return ci !== undefined && ci !== '' && ci !== '0' && ci !== 'false';
}

/**
 * True when the build made `path`, for `describe.skipIf(!builtFileAvailable(...))`.
 * When it is missing a developer's run skips the suite with a note; under CI it throws,
 * since a suite skipped there would pass without having run.
 */
export function builtFileAvailable(path: string, what: string): boolean {
	if (existsSync(path)) return true;
	const problem = `not built: ${what} (${path}); run \`bash scripts/build\` or set VELMORA_BUILD_DIR`;
	if (underCi()) throw new Error(`Under CI a suite runs or fails, ${problem}`);
	console.warn(`Skipping the suite, ${problem}.`);
	return false;
}

/** True when velmora-invoke exists, for `describe.skipIf(!realHostAvailable())`. */
export function realHostAvailable(): boolean {
	return builtFileAvailable(invokeBinary(), 'velmora-invoke (the host for page suites)');
}

export interface RealHost {
	/** The temporary HOME; XDG folders lie below it. */
	readonly root: string;
	/** APPDATA and APPCONFIG of the app, as the host resolves them. */
	readonly dataDir: string;
	readonly configDir: string;
	readonly double: HostDouble;
	/** One call straight to the host (not through the page's bridge). */
	call<T = unknown>(cmd: string, args?: unknown, bytes?: Uint8Array): Promise<T>;
	/** Ends the process; removes the folders unless `keepFiles`. */
	close(keepFiles?: boolean): Promise<void>;
}

interface Waiting {
	resolve(value: unknown): void;
	reject(reason: unknown): void;
}

export interface StartOptions {
	/** Reuse the folders of an earlier host instead of fresh ones. */
	root?: string;
	/** Extra environment for the process. */
	env?: Record<string, string>;
}

export async function startRealHost(options: StartOptions = {}): Promise<RealHost> {
	const root = options.root ?? mkdtempSync(join(tmpdir(), 'velmora-page-'));
	const env = {
		...process.env,
		HOME: root,
		XDG_CONFIG_HOME: join(root, 'config'),
		XDG_DATA_HOME: join(root, 'data'),
		XDG_STATE_HOME: join(root, 'state'),
		XDG_CACHE_HOME: join(root, 'cache'),
		XDG_RUNTIME_DIR: join(root, 'runtime'),
		...options.env
	};
	const child: ChildProcessWithoutNullStreams = spawn(invokeBinary(), [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
	const waiting = new Map<number, Waiting>();
	let nextId = 1;
	let buffered = '';
	let exited = false;
	const stderr: string[] = [];

	child.stderr.setEncoding('utf8');
	child.stderr.on('data', (text: string) => stderr.push(text));
	child.stdout.setEncoding('utf8');
	child.stdout.on('data', (text: string) => {
		buffered += text;
		let end: number;
		while ((end = buffered.indexOf('\n')) >= 0) {
			const line = buffered.slice(0, end);
			buffered = buffered.slice(end + 1);
			if (!line) continue;
			const answer = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; bytes?: string; error?: unknown };
			const w = waiting.get(answer.id);
			if (!w) continue;
			waiting.delete(answer.id);
			if (!answer.ok) w.reject(answer.error);
			else if (answer.bytes !== undefined) w.resolve(new Uint8Array(Buffer.from(answer.bytes, 'base64')));
			else w.resolve(answer.value ?? null);
		}
	});
	const ended = new Promise<void>((resolve) => {
		child.on('exit', () => {
			exited = true;
			for (const w of waiting.values()) w.reject(`velmora-invoke ended: ${stderr.join('')}`);
			waiting.clear();
			resolve();
		});
	});
	await new Promise<void>((resolve, reject) => {
		child.once('spawn', resolve);
		child.once('error', reject);
	});

	function call<T>(cmd: string, args: unknown = {}, bytes?: Uint8Array): Promise<T> {
		// Also after close(): a late call of a test must fail, not write into an ended stream.
		if (exited || child.stdin.writableEnded) return Promise.reject(`velmora-invoke is not running: ${stderr.join('')}`);
		const id = nextId++;
		const request: Record<string, unknown> = { id, cmd, args: args ?? {} };
		if (bytes) request.bytes = Buffer.from(bytes).toString('base64');
		return new Promise<T>((resolve, reject) => {
			waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
			child.stdin.write(JSON.stringify(request) + '\n');
		});
	}

	const double = installHostDouble();
	double.mockFallback((args, hostCall) => call(hostCall.cmd, args, hostCall.bytes));

	return {
		root,
		dataDir: join(root, 'data', IDENTIFIER),
		configDir: join(root, 'config', IDENTIFIER),
		double,
		call,
		async close(keepFiles = false) {
			if (!exited) {
				child.stdin.end();
				await ended;
			}
			if (!keepFiles) rmSync(root, { recursive: true, force: true });
		}
	};
}

/** A fresh copy of the page's modules (a page reload), whose bridge goes to `host`. */
export async function reloadPageModules(host: RealHost): Promise<void> {
	vi.resetModules();
	(await import('./runtime')).installRuntime(host.double.runtime);
}
