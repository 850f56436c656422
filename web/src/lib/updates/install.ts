// Installing an update through the host's updater plugin (which checks the
// package's signature before it installs anything) and restarting.
import { check, type DownloadEvent, type Update } from '$lib/host/updater';
import { relaunch } from '$lib/host/process';

export { check as checkForUpdate, relaunch, type DownloadEvent, type Update };

/** Percentage of a download, or 0 while its size is unknown. */
export function downloadPercent(downloaded: number, total: number): number {
	return total > 0 ? Math.round((downloaded / total) * 100) : 0;
}

/** Whether the page runs inside the desktop shell (the updater is there only). */
export function insideDesktopShell(): boolean {
	return typeof window !== 'undefined' && !!window.__VELMORA_IPC__;
}

export { errorText } from '$lib/utils/error-text';
