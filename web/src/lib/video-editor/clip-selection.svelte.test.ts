import { describe, expect, it } from 'vitest';
import { ClipSelection } from './clip-selection.svelte';

describe('ClipSelection', () => {
	it.each([
		['a plain trim', { startMs: 1500, endMs: 9000 }, 20, { startMs: 1500, endMs: 9000 }, 7.5],
		[
			'a trim with a cut',
			{ startMs: 1000, endMs: 11000, cutStartMs: 4000, cutEndMs: 6000 },
			20,
			{ startMs: 1000, endMs: 11000, cutStartMs: 4000, cutEndMs: 6000 },
			8
		],
		[
			'an end past the video is held at its end',
			{ startMs: 0, endMs: 30000 },
			12.25,
			{ startMs: 0, endMs: 12250 },
			12.25
		],
		['half a cut is no cut', { startMs: 0, endMs: 5000, cutStartMs: 1000 }, 10, { startMs: 0, endMs: 5000 }, 5]
	])('%s reads back as the segment the trim gets', (_name, segment, duration, back, seconds) => {
		const clip = new ClipSelection();
		clip.apply(segment, duration);
		expect(clip.segment()).toEqual(back);
		expect(clip.length).toBeCloseTo(seconds, 6);
	});

	it('puts a selection aside and back, and toggles the cut inside the trim', () => {
		const clip = new ClipSelection();
		clip.selectAll(10);
		clip.toggleCut();
		expect(clip.cutOn).toBe(true);
		expect(clip.cutStart).toBeGreaterThan(0);
		expect(clip.cutEnd).toBeLessThan(10);
		const saved = clip.save();
		clip.apply({ startMs: 2000, endMs: 3000 }, 10);
		clip.restore(saved);
		expect(clip.value).toEqual({
			trimStart: 0,
			trimEnd: 10,
			cutOn: true,
			cutStart: saved.cutStart,
			cutEnd: saved.cutEnd
		});
		clip.toggleCut();
		expect(clip.segment()).toEqual({ startMs: 0, endMs: 10000 });
	});
});
