import type { PoseOverlay } from '../web/src/lib/pose/overlay';

export interface PoseOverlayOptions {
	/** Exchange the labels of this leg's lower points from `from` to the end of its pass. */
	tangle?: { leg: 'hind' | 'front'; from: number };
}
export function makePoseOverlay(options?: PoseOverlayOptions): {
	overlay: PoseOverlay & { sourceRanges: [number, number, number][] };
	result: Record<string, unknown> & { passes: { startFrame: number; endFrame: number; direction: string }[] };
};
