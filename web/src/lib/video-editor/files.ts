// The editor's own files: names in the app's data folder, and deletion that
// never throws (a file already gone is what we wanted).
import { remove } from '$lib/host/fs';
import { appDataDir, join } from '$lib/host/path';

export async function editorFilePath(prefix: 'trim_' | 'video_compat_'): Promise<string> {
	return join(await appDataDir(), `${prefix}${Date.now()}.mp4`);
}

export async function removeQuietly(path: string | null | undefined): Promise<void> {
	if (!path) return;
	try {
		await remove(path);
	} catch {
		// Already gone, or never written.
	}
}

export function fileNameOf(path: string): string {
	return path.slice(path.lastIndexOf('/') + 1);
}

export function folderOf(path: string): string {
	const at = path.lastIndexOf('/');
	return at > 0 ? path.slice(0, at) : '/';
}
