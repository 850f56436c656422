// Where the editor's video comes from: the chosen file streamed to the media
// element (never copied into the page) once its size is known to be usable,
// its frame rate from a sidecar file when there is one, and, when the web view
// cannot decode it, a compatible copy that the host makes once.
import { toast } from 'svelte-sonner';
import { invoke } from '$lib/host';
import { readTextFile, stat } from '$lib/host/fs';
import { mediaSrcForPath, type LocalVideoSource } from '$lib/host/media';
import { platform } from '$lib/host/os';
import { t } from '$lib/i18n';
import { errorText } from '$lib/utils/error-text';
import { editorFilePath, removeQuietly } from './files';
import { loadProblemOf, sizeProblem, type LoadProblem } from './load-problem';
import type { AnalysisFunnelStep, FunnelProps } from './funnel';
import { LARGEST_FILE_BYTES, parseSidecarRate, sidecarPath } from './timeline';

export interface VideoSourceHooks {
	/** A new file is about to load: whatever measures the old one stops. */
	beforeLoad(): void;
	/** Counts a funnel step once per editor. */
	trackOnce(event: AnalysisFunnelStep, props: FunnelProps): void;
}

export class VideoSource {
	/** The file the media element plays: the chosen one, or its compatible copy. */
	sourcePath = $state<string | null>(null);
	/** Its streamed address, once it is open. */
	sourceUrl = $state<string | null>(null);
	/** True until the file is open and its frame rate known. */
	loading = $state(false);
	transcoding = $state(false);
	/** Neither the file nor a compatible copy of it plays here. */
	unsupported = $state(false);
	/** Why the chosen file cannot be opened at all, shown with a way to another file. */
	loadProblem = $state<LoadProblem | null>(null);
	/** The frame rate its sidecar file names, when it has one. */
	sidecarFps: number | null = null;
	#source: LocalVideoSource | null = null;
	#compatPath: string | null = null;
	#transcodeTried = false;
	#destroyed = false;
	readonly #hooks: VideoSourceHooks;

	constructor(hooks: VideoSourceHooks) {
		this.#hooks = hooks;
	}

	#release(): void {
		this.#source?.release();
		this.#source = null;
	}

	async load(path: string, isCompat: boolean): Promise<void> {
		this.#hooks.beforeLoad();
		this.loading = true;
		this.unsupported = false;
		this.loadProblem = null;
		this.sidecarFps = null;
		if (!isCompat) this.#transcodeTried = false;
		const sidecar = sidecarPath(path);
		if (sidecar) {
			try {
				this.sidecarFps = parseSidecarRate(await readTextFile(sidecar));
			} catch {
				// No sidecar: the rate is measured.
			}
		}
		if (this.#destroyed) return;
		try {
			this.sourcePath = path;
			const info = await stat(path);
			if (this.#destroyed) return;
			const refused = sizeProblem(info.size, LARGEST_FILE_BYTES);
			if (refused === 'tooLarge') {
				this.loading = false;
				this.loadProblem = refused;
				this.#hooks.trackOnce('video_too_large', { sizeMB: Math.floor(info.size / 1_048_576) });
				toast.error(t('videoEditor.fileTooLarge'));
				return;
			}
			if (refused === 'empty') {
				this.loading = false;
				this.loadProblem = refused;
				this.#hooks.trackOnce('video_load_failed', { error: 'the file is empty' });
				return;
			}
			const next = await mediaSrcForPath(path);
			if (this.#destroyed) {
				next.release();
				return;
			}
			this.#release();
			this.#source = next;
			this.sourceUrl = next.src;
		} catch (error) {
			this.loading = false;
			console.error('Failed to load video:', error);
			this.#hooks.trackOnce('video_load_failed', { error: errorText(error) });
			this.loadProblem = loadProblemOf(error);
		}
	}

	markUnsupported(): void {
		this.unsupported = true;
		this.loading = false;
		const ext = (this.sourcePath ?? '').match(/\.([^./]+)$/)?.[1]?.toLowerCase() ?? '';
		this.#hooks.trackOnce('video_unsupported', { file: ext });
	}

	/** Has the host make a copy the web view can decode, once per chosen file; unsupported otherwise. */
	async transcodeForCompatibility(): Promise<void> {
		if (this.#transcodeTried || !this.sourcePath) {
			this.markUnsupported();
			return;
		}
		this.#transcodeTried = true;
		let name = '';
		try {
			name = await platform();
		} catch {
			// A desktop, then.
		}
		if (name === 'android' || name === 'ios') {
			this.markUnsupported();
			return;
		}
		this.transcoding = true;
		let output = '';
		try {
			output = await editorFilePath('video_compat_');
			const work = invoke('transcode_video_for_compatibility', { inputPath: this.sourcePath, outputPath: output });
			const finished = output;
			work.then(
				() => {
					if (this.#destroyed) void removeQuietly(finished);
				},
				() => {}
			);
			await work;
			if (this.#destroyed) return;
			await removeQuietly(this.#compatPath);
			this.#compatPath = output;
			this.#release();
			this.sourceUrl = null;
			this.transcoding = false;
			await this.load(output, true);
		} catch (error) {
			console.error('Failed to normalize unsupported video:', error);
			await removeQuietly(output);
			if (!this.#destroyed) this.markUnsupported();
		} finally {
			this.transcoding = false;
		}
	}

	/** Deletes the compatible copy, if one was made. */
	async removeCopy(): Promise<void> {
		await removeQuietly(this.#compatPath);
		this.#compatPath = null;
	}

	/** The editor is gone: late answers are dropped, the stream and the copy go. */
	dispose(): void {
		this.#destroyed = true;
		this.#release();
		void removeQuietly(this.#compatPath);
	}
}
