// Files and folders through the host's "fs" plugin. Every path is checked by the
// host against the file scope before anything is read or written; a refused
// path rejects with "forbidden path: <path>". Paths are absolute, or relative to
// the `baseDir` of the options. File contents travel as raw bytes, never as
// JSON arrays, so large files stay cheap.
import { convertFileSrc, invoke } from './core';
import { BaseDirectory, resolveDirectory } from './path';

export { BaseDirectory };

export interface BaseOptions {
	/** Resolve a relative `path` below this base folder. */
	baseDir?: BaseDirectory;
}

export interface MkdirOptions extends BaseOptions {
	/** Create missing parents too; an existing folder is then no error. */
	recursive?: boolean;
	/** Permission bits of a created folder (e.g. 0o700); the umask applies. */
	mode?: number;
}

export interface RemoveOptions extends BaseOptions {
	/** Remove a folder with everything in it. A link is removed, never its target. */
	recursive?: boolean;
}

export interface WriteFileOptions extends BaseOptions {
	/** Add to the end instead of replacing the contents. */
	append?: boolean;
	/** Create the file when missing (default true). */
	create?: boolean;
	/** Fail when the file exists. */
	createNew?: boolean;
	/** Permission bits of a created file (e.g. 0o600); the umask applies. */
	mode?: number;
}

export interface OpenOptions extends BaseOptions {
	read?: boolean;
	write?: boolean;
	append?: boolean;
	truncate?: boolean;
	create?: boolean;
	createNew?: boolean;
	mode?: number;
}

export interface CopyFileOptions {
	fromPathBaseDir?: BaseDirectory;
	toPathBaseDir?: BaseDirectory;
}

export interface RenameOptions {
	oldPathBaseDir?: BaseDirectory;
	newPathBaseDir?: BaseDirectory;
}

export interface DirEntry {
	name: string;
	/** A link counts as what it points to, and also reports `isSymlink`. */
	isDirectory: boolean;
	isFile: boolean;
	isSymlink: boolean;
}

/** What `stat` answers. Times are milliseconds since the epoch. */
export interface FileInfo {
	isFile: boolean;
	isDirectory: boolean;
	/** The path itself is a link; the other fields describe its target. */
	isSymlink: boolean;
	size: number;
	mtime: number;
	atime: number;
	/** null where the file system does not keep it. */
	birthtime: number | null;
	readonly: boolean;
	mode: number;
	uid: number;
	gid: number;
	dev: number;
	ino: number;
	nlink: number;
	rdev: number;
	blksize: number;
	blocks: number;
}

function bytesOf(data: Uint8Array | ArrayBuffer): Uint8Array {
	return data instanceof Uint8Array ? data : new Uint8Array(data);
}

export function exists(path: string, options?: BaseOptions): Promise<boolean> {
	return invoke<boolean>('plugin:fs|exists', { path, options });
}

export async function mkdir(path: string, options?: MkdirOptions): Promise<void> {
	await invoke('plugin:fs|mkdir', { path, options });
}

export function readDir(path: string, options?: BaseOptions): Promise<DirEntry[]> {
	return invoke<DirEntry[]>('plugin:fs|read_dir', { path, options });
}

/**
 * Files larger than this are read in pieces of at most this size: the web view
 * moves one answer of hundreds of megabytes several times slower than the same
 * bytes in a few pieces at once.
 */
export const READ_PIECE_BYTES = 8 * 1024 * 1024;
/** Pieces asked for at the same time. */
export const PIECES_IN_FLIGHT = 3;

/** A half-open byte range [start, end) of a file. */
export interface Piece {
	start: number;
	end: number;
}

/** The pieces a file of `size` bytes is read in, in order; one piece when it fits one answer. */
export function planPieces(size: number, pieceBytes = READ_PIECE_BYTES): Piece[] {
	const pieces: Piece[] = [];
	for (let start = 0; start < size; start += pieceBytes)
		pieces.push({ start, end: Math.min(size, start + pieceBytes) });
	return pieces;
}

/** Fetches one piece's bytes; `signal` aborts when another piece has failed. */
export type PieceReader = (piece: Piece, signal: AbortSignal) => Promise<ArrayBuffer | Uint8Array>;

/**
 * Reads `size` bytes as pieces, at most `inFlight` at once, each written at its
 * offset into one buffer as it arrives. Rejects with the first failure (and
 * aborts the pieces still running) or when a piece has another length than asked.
 */
export async function readInPieces(
	size: number,
	readPiece: PieceReader,
	{ pieceBytes = READ_PIECE_BYTES, inFlight = PIECES_IN_FLIGHT } = {}
): Promise<Uint8Array> {
	const out = new Uint8Array(size);
	const pieces = planPieces(size, pieceBytes);
	const abort = new AbortController();
	let next = 0;
	const lane = async (): Promise<void> => {
		while (next < pieces.length && !abort.signal.aborted) {
			const piece = pieces[next++]!;
			const data = await readPiece(piece, abort.signal);
			const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
			if (bytes.byteLength !== piece.end - piece.start) {
				throw new Error(`read ${bytes.byteLength} bytes at ${piece.start} instead of ${piece.end - piece.start}`);
			}
			out.set(bytes, piece.start);
		}
	};
	try {
		await Promise.all(Array.from({ length: Math.min(inFlight, pieces.length) }, lane));
	} catch (error) {
		abort.abort();
		throw error;
	}
	return out;
}

/** One piece of the file at `url` through the asset scheme, which answers byte ranges. */
function assetPiece(url: string, size: number): PieceReader {
	return async ({ start, end }, signal) => {
		const response = await fetch(url, { headers: { Range: `bytes=${start}-${end - 1}` }, cache: 'no-store', signal });
		const range = response.headers.get('Content-Range');
		if (response.status !== 206 || range !== `bytes ${start}-${end - 1}/${size}`) {
			throw new Error(`the asset scheme answered ${response.status} (${range ?? 'no range'}) for ${start}-${end - 1}`);
		}
		return response.arrayBuffer();
	};
}

function readWhole(path: string, options?: BaseOptions): Promise<Uint8Array> {
	return invoke<ArrayBuffer>('plugin:fs|read_file', { path, options }).then((answer) => new Uint8Array(answer));
}

/**
 * The file's bytes. A file over `READ_PIECE_BYTES` is read in pieces through the
 * asset scheme; where that scheme does not serve it (a file outside its scope) or
 * a piece fails (the file changed meanwhile), it is read whole, so the answer and
 * the errors are those of the fs plugin either way.
 */
export async function readFile(path: string, options?: BaseOptions): Promise<Uint8Array> {
	const info = await stat(path, options).catch(() => null);
	if (!info || !info.isFile || info.size <= READ_PIECE_BYTES) return readWhole(path, options);
	try {
		const absolute = options?.baseDir ? await resolveDirectory(options.baseDir, path) : path;
		return await readInPieces(info.size, assetPiece(convertFileSrc(absolute), info.size));
	} catch {
		return readWhole(path, options);
	}
}

/** The file as UTF-8 text; bytes that are not UTF-8 read as U+FFFD. */
export function readTextFile(path: string, options?: BaseOptions): Promise<string> {
	return invoke<string>('plugin:fs|read_text_file', { path, options });
}

/** The file's lines without their line ends, read one call at a time. */
export async function readTextFileLines(path: string, options?: BaseOptions): Promise<AsyncIterableIterator<string>> {
	const rid = await invoke<number>('plugin:fs|read_text_file_lines', { path, options });
	let done = false;
	const iterator: AsyncIterableIterator<string> = {
		async next(): Promise<IteratorResult<string>> {
			if (done) return { done: true, value: undefined };
			const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
			if (line === null) {
				done = true;
				return { done: true, value: undefined };
			}
			return { done: false, value: line };
		},
		[Symbol.asyncIterator]() {
			return iterator;
		}
	};
	return iterator;
}

export async function remove(path: string, options?: RemoveOptions): Promise<void> {
	await invoke('plugin:fs|remove', { path, options });
}

export async function rename(oldPath: string, newPath: string, options?: RenameOptions): Promise<void> {
	await invoke('plugin:fs|rename', { oldPath, newPath, options });
}

/** Copies a file, replacing an existing destination. */
export async function copyFile(fromPath: string, toPath: string, options?: CopyFileOptions): Promise<void> {
	await invoke('plugin:fs|copy_file', { fromPath, toPath, options });
}

/** Follows links; see `FileInfo.isSymlink`. */
export function stat(path: string, options?: BaseOptions): Promise<FileInfo> {
	return invoke<FileInfo>('plugin:fs|stat', { path, options });
}

/** Writes the bytes (sent raw as the request body); replaces the file unless `append`. */
export async function writeFile(
	path: string,
	data: Uint8Array | ArrayBuffer,
	options?: WriteFileOptions
): Promise<void> {
	await invoke('plugin:fs|write_file', bytesOf(data), { args: { path, options } });
}

export async function writeTextFile(path: string, data: string, options?: WriteFileOptions): Promise<void> {
	await invoke('plugin:fs|write_text_file', { path, data, options });
}

/**
 * A file held open between calls: `write` sends bytes; `close` releases it.
 * (Reading through a handle is not granted to the page.)
 */
export class FileHandle {
	constructor(readonly rid: number) {}

	/** Resolves with the number of bytes written. */
	write(data: Uint8Array | ArrayBuffer): Promise<number> {
		return invoke<number>('plugin:fs|write', bytesOf(data), { args: { rid: this.rid } });
	}

	async close(): Promise<void> {
		await invoke('plugin:resources|close', { rid: this.rid });
	}
}

export async function open(path: string, options?: OpenOptions): Promise<FileHandle> {
	return new FileHandle(await invoke<number>('plugin:fs|open', { path, options }));
}

/** Creates (or empties) a file and opens it for writing. */
export async function create(path: string, options?: BaseOptions): Promise<FileHandle> {
	return new FileHandle(await invoke<number>('plugin:fs|create', { path, options }));
}
