// Base folders of the application and POSIX path text operations, answered by
// the host's "path" plugin. The operations are lexical: nothing is read from disk.
import { invoke } from './core';

/** The base folders the host resolves (from HOME and the XDG variables on Linux). */
export const BaseDirectory = {
	AppData: 'AppData',
	AppLocalData: 'AppLocalData',
	AppConfig: 'AppConfig',
	AppCache: 'AppCache',
	AppLog: 'AppLog',
	Download: 'Download',
	/** The user's videos folder; the Downloads folder when there is none. */
	Video: 'Video',
	Resource: 'Resource',
	Home: 'Home',
	Temp: 'Temp'
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

/** The path separator and the list delimiter of this platform. */
export const sep = '/';
export const delimiter = ':';

/** The absolute path of a base folder, or of `path` below it (no ".." out of it). */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
	return invoke<string>('plugin:path|resolve_directory', { directory, path });
}

export const appDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppData);
export const appLocalDataDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppLocalData);
export const appConfigDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppConfig);
export const appCacheDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppCache);
export const appLogDir = (): Promise<string> => resolveDirectory(BaseDirectory.AppLog);
export const downloadDir = (): Promise<string> => resolveDirectory(BaseDirectory.Download);
export const videoDir = (): Promise<string> => resolveDirectory(BaseDirectory.Video);
export const resourceDir = (): Promise<string> => resolveDirectory(BaseDirectory.Resource);
export const homeDir = (): Promise<string> => resolveDirectory(BaseDirectory.Home);
export const tempDir = (): Promise<string> => resolveDirectory(BaseDirectory.Temp);

/** Joins the parts with "/" and normalises the result ("/a", "b", "../c" -> "/a/c"). */
export function join(...paths: string[]): Promise<string> {
	return invoke<string>('plugin:path|join', { paths });
}

/** Folds "." and "..", merges repeated "/"; keeps a trailing "/". "" gives ".". */
export function normalize(path: string): Promise<string> {
	return invoke<string>('plugin:path|normalize', { path });
}

/** An absolute path: the parts right to left until one is absolute, else from the working folder. */
export function resolve(...paths: string[]): Promise<string> {
	return invoke<string>('plugin:path|resolve', { paths });
}

/** The parent folder: "." for a bare name, "/" for the root. */
export function dirname(path: string): Promise<string> {
	return invoke<string>('plugin:path|dirname', { path });
}

/** The last component; without `ext` when it ends with it ("clip.mp4", ".mp4" -> "clip"). */
export function basename(path: string, ext?: string): Promise<string> {
	return invoke<string>('plugin:path|basename', { path, ext });
}

/** The extension without its dot ("clip.mp4" -> "mp4"); "" when there is none. */
export function extname(path: string): Promise<string> {
	return invoke<string>('plugin:path|extname', { path });
}

export function isAbsolute(path: string): Promise<boolean> {
	return invoke<boolean>('plugin:path|is_absolute', { path });
}
