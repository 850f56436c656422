// Self-update through the host's "updater" plugin: it reads the release
// manifest at the configured endpoint, downloads the package, checks its
// minisign signature against the configured key and only then installs it.
//
//   const update = await check();
//   if (update) {
//     await update.downloadAndInstall((e) => { if (e.event === 'Progress') done += e.data.chunkLength; });
//     await relaunch(); // the process plugin
//   }
//
// Host commands:
//   plugin:updater|check                {headers?, timeout?} -> null | UpdateMetadata
//   plugin:updater|download             {rid, onEvent}       -> null (the package stays in the host)
//   plugin:updater|install              {rid}                -> null
//   plugin:updater|download_and_install {rid, onEvent}       -> null
import { Channel, invoke } from './core';

export type DownloadEvent =
	| { event: 'Started'; data: { contentLength?: number | null } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' };

export interface CheckOptions {
	/** Extra request headers for the manifest request. */
	headers?: Record<string, string>;
	/** Milliseconds for the manifest request. */
	timeout?: number;
}

interface UpdateMetadata {
	rid: number;
	currentVersion: string;
	version: string;
	date: string | null;
	body: string | null;
	rawJson: Record<string, unknown>;
}

export class Update {
	readonly rid: number;
	/** The version running now. */
	readonly currentVersion: string;
	/** The version on offer. */
	readonly version: string;
	/** Publication date of the release, as the manifest gives it. */
	readonly date?: string;
	/** Release notes. */
	readonly body?: string;
	/** The whole release manifest. */
	readonly rawJson: Record<string, unknown>;

	constructor(meta: UpdateMetadata) {
		this.rid = meta.rid;
		this.currentVersion = meta.currentVersion;
		this.version = meta.version;
		this.date = meta.date ?? undefined;
		this.body = meta.body ?? undefined;
		this.rawJson = meta.rawJson;
	}

	/** Downloads and verifies the package; a bad signature rejects. */
	async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
		await invoke('plugin:updater|download', { rid: this.rid, onEvent: progressChannel(onEvent) });
	}

	/** Installs a package that `download` fetched and verified. */
	async install(): Promise<void> {
		await invoke('plugin:updater|install', { rid: this.rid });
	}

	async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
		await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: progressChannel(onEvent) });
	}
}

function progressChannel(onEvent?: (event: DownloadEvent) => void): Channel<DownloadEvent> {
	const channel = new Channel<DownloadEvent>();
	if (onEvent) channel.onmessage = onEvent;
	return channel;
}

/** The newer release, or null when this is the latest version. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
	const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', { ...options });
	return meta ? new Update(meta) : null;
}
