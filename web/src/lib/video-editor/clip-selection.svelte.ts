// The part of the video the user keeps, in seconds: from the trim start to the
// trim end, less the cut between them while the cut is on.
import type { TrimSegment } from '$lib/video-check';
import { initialCut, selectedLength, type Selection } from './timeline';

/** A selection put aside (the automatic one, while the user cuts by hand). */
export interface SavedSelection {
	startTime: number;
	endTime: number;
	isCutEnabled: boolean;
	cutStart: number;
	cutEnd: number;
}

export class ClipSelection {
	trimStart = $state(0);
	trimEnd = $state(0);
	cutOn = $state(false);
	cutStart = $state(0);
	cutEnd = $state(0);
	readonly value: Selection = $derived({
		trimStart: this.trimStart,
		trimEnd: this.trimEnd,
		cutOn: this.cutOn,
		cutStart: this.cutStart,
		cutEnd: this.cutEnd
	});
	/** Seconds kept. */
	readonly length = $derived(selectedLength(this.value));

	/** All of a video of `duration` seconds (a cut that was on stays as it was). */
	selectAll(duration: number): void {
		this.trimStart = 0;
		this.trimEnd = duration;
	}

	/** The cut off, or on over the middle of the trimmed part. */
	toggleCut(): void {
		if (this.cutOn) {
			this.cutOn = false;
			return;
		}
		const cut = initialCut({ trimStart: this.trimStart, trimEnd: this.trimEnd });
		this.cutStart = cut.cutStart;
		this.cutEnd = cut.cutEnd;
		this.cutOn = true;
	}

	/** In milliseconds, as the trim and the check take it. */
	segment(): TrimSegment {
		const segment: TrimSegment = { startMs: Math.round(this.trimStart * 1000), endMs: Math.round(this.trimEnd * 1000) };
		if (this.cutOn) {
			segment.cutStartMs = Math.round(this.cutStart * 1000);
			segment.cutEndMs = Math.round(this.cutEnd * 1000);
		}
		return segment;
	}

	/** Selects `segment`, its end kept inside a video of `duration` seconds. */
	apply(segment: TrimSegment, duration: number): void {
		this.trimStart = segment.startMs / 1000;
		this.trimEnd = Math.min(duration, segment.endMs / 1000);
		this.cutOn = typeof segment.cutStartMs === 'number' && typeof segment.cutEndMs === 'number';
		if (this.cutOn) {
			this.cutStart = (segment.cutStartMs as number) / 1000;
			this.cutEnd = (segment.cutEndMs as number) / 1000;
		}
	}

	save(): SavedSelection {
		return {
			startTime: this.trimStart,
			endTime: this.trimEnd,
			isCutEnabled: this.cutOn,
			cutStart: this.cutStart,
			cutEnd: this.cutEnd
		};
	}

	restore(saved: SavedSelection): void {
		this.trimStart = saved.startTime;
		this.trimEnd = saved.endTime;
		this.cutOn = saved.isCutEnabled;
		this.cutStart = saved.cutStart;
		this.cutEnd = saved.cutEnd;
	}
}
