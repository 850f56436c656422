// Opening links and files with the system's default handlers, through the
// host's "opener" plugin. The host admits only mailto, tel, http and https
// links ("Not allowed to open url <url>") and files below the horse-documents
// folder of the application data folder ("Not allowed to open path <path>").
import { invoke } from './core';

export async function openUrl(url: string | URL): Promise<void> {
	await invoke('plugin:opener|open_url', { url: String(url) });
}

/** `path` is absolute. */
export async function openPath(path: string): Promise<void> {
	await invoke('plugin:opener|open_path', { path });
}

/** Shows the files (absolute paths that exist) in the file manager. */
export async function revealItemInDir(paths: string | string[]): Promise<void> {
	await invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
