// The leg pictures' feet and the chronological numbering of their steps: every
// step that has a frame and a picture, across all four feet, in frame order.
import { isNum, list, obj } from '$lib/insights';
import { legColors, type LegKey } from './kit';

export type PictureFoot = 'rightfront' | 'leftfront' | 'righthind' | 'lefthind';

export const PICTURE_FEET: readonly {
	foot: PictureFoot;
	leg: LegKey;
	color: string;
	group: 'frontLegs' | 'hindLegs';
}[] = [
	{ foot: 'rightfront', leg: 'rightFront', color: legColors.rightFront, group: 'frontLegs' },
	{ foot: 'leftfront', leg: 'leftFront', color: legColors.leftFront, group: 'frontLegs' },
	{ foot: 'righthind', leg: 'rightHind', color: legColors.rightHind, group: 'hindLegs' },
	{ foot: 'lefthind', leg: 'leftHind', color: legColors.leftHind, group: 'hindLegs' }
];

export type ImageSet = Partial<Record<PictureFoot, (string | null)[]>>;

export interface FootSteps {
	angles: number[];
	frames: (number | null)[];
}

/** A foot's step angles and frames from the analysis's `angles` and `angleFrames`. */
export function footSteps(angles: unknown, angleFrames: unknown, foot: PictureFoot): FootSteps {
	const a = list<unknown>(obj(angles)[foot]).map((v) => (isNum(v) ? v : NaN));
	const f = list<unknown>(obj(angleFrames)[foot]);
	return { angles: a, frames: a.map((_, i) => (isNum(f[i]) ? (f[i] as number) : null)) };
}

/** The number of steps per foot, as the image cache is asked for them. */
export function stepCounts(angles: unknown): Record<PictureFoot, number> {
	return Object.fromEntries(PICTURE_FEET.map(({ foot }) => [foot, list(obj(angles)[foot]).length])) as Record<
		PictureFoot,
		number
	>;
}

/** "foot:index" → 1-based order among the steps that have a frame and a picture, by frame; equal frames keep the foot order. */
export function chronologicalOrder(angles: unknown, angleFrames: unknown, images: ImageSet): Map<string, number> {
	const steps: { id: string; frame: number; rank: number }[] = [];
	PICTURE_FEET.forEach(({ foot }, rank) => {
		const { frames } = footSteps(angles, angleFrames, foot);
		frames.forEach((frame, i) => {
			if (frame !== null && images[foot]?.[i]) steps.push({ id: `${foot}:${i}`, frame, rank });
		});
	});
	steps.sort((a, b) => a.frame - b.frame || a.rank - b.rank);
	return new Map(steps.map((s, i) => [s.id, i + 1]));
}

export const isCurrentStep = (frame: number | null, currentFrame: number | null | undefined) =>
	frame !== null && currentFrame !== null && currentFrame !== undefined && frame === currentFrame;
