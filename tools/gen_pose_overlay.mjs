// Writes the pose overlay of the generated walk (gen_gait_result.mjs with its
// body points): one row per frame of the clean video, which is the two passes
// laid end to end, in a 640 × 480 picture. The lower legs swing as mirror
// images of each other, so the feet cross exactly at frames 10, 30, 50, …
// (level there, far apart at the ends of the passes) and a correct walk
// untangles to nothing. With `tangle` the labels of one leg's lower points are
// exchanged from a row to the end of its pass, as a detector that follows a
// foot's position instead of its leg would leave them.
//
//   node tools/gen_pose_overlay.mjs [out.json] [--tangle-hind-from=ROW]
import { writeFileSync } from 'node:fs';
import { makeGaitResult } from './gen_gait_result.mjs';

const LOWER = { hind: ['hock', 'hindfetlock', 'hindfoot'], front: ['knee', 'frontfetlock', 'frontfoot'] };
const T = 40;
// Each lower point's rest position and how far it swings, as a share of the foot's.
const REST = { knee: [240, 360, 0.5], frontfetlock: [250, 430, 0.9], frontfoot: [240, 470, 1], hock: [530, 345, 0.4], hindfetlock: [520, 430, 0.9], hindfoot: [500, 470, 1] };
const round = (v) => Math.round(v * 100) / 100;

function lowerLeg(side, base, f) {
	const [x0, y0, share] = REST[base];
	const swing = Math.sin((2 * Math.PI * (f - 10)) / T) * (side === 'left' ? 1 : -1);
	const bob = 4 * Math.sin((4 * Math.PI * f) / T);
	return { x: round(x0 + 24 * share * swing), y: round(y0 + bob - 14 * share * Math.max(0, swing)) };
}
const CENTRE = ['nose', 'eye', 'head', 'neck', 'wither', 'back', 'croup'];

const colourOf = (name) =>
	name.startsWith('left') ? '#60a5fa' : name.startsWith('right') ? '#fb923c' : CENTRE.includes(name) ? '#e5e7eb' : '#ffffff';

/** {overlay, result}: the overlay and the result document whose passes it follows. */
export function makePoseOverlay({ tangle } = {}) {
	const result = makeGaitResult({ bodyPoints: true });
	const parts = { ...result.stabilizedBodyPartsData };
	const frames = result.passes[result.passes.length - 1].endFrame + 1;
	for (const side of ['left', 'right'])
		for (const base of Object.keys(REST)) parts[side + base] = Array.from({ length: frames }, (_, f) => lowerLeg(side, base, f));
	const bodyparts = Object.keys(parts);
	const points = [];
	const sourceRanges = [];
	for (const pass of result.passes) {
		sourceRanges.push([points.length, pass.startFrame, pass.endFrame]);
		for (let f = pass.startFrame; f <= pass.endFrame; f++) points.push(bodyparts.flatMap((name) => [parts[name][f].x, parts[name][f].y]));
	}
	if (tangle) {
		const run = sourceRanges.find(([first], i) => tangle.from >= first && tangle.from < (sourceRanges[i + 1]?.[0] ?? points.length));
		const end = run ? run[0] + (run[2] - run[1]) : tangle.from;
		for (let r = tangle.from; r <= end; r++) {
			for (const base of LOWER[tangle.leg]) {
				const l = bodyparts.indexOf(`left${base}`);
				const rr = bodyparts.indexOf(`right${base}`);
				const row = points[r];
				[row[2 * l], row[2 * l + 1], row[2 * rr], row[2 * rr + 1]] = [row[2 * rr], row[2 * rr + 1], row[2 * l], row[2 * l + 1]];
			}
		}
	}
	const overlay = { version: 1, width: 640, height: 480, fps: 30, radius: 5, bodyparts, colors: bodyparts.map(colourOf), points, sourceRanges };
	return { overlay, result };
}

if (import.meta.url === `file://${process.argv[1]}`) {
	const args = process.argv.slice(2);
	const from = args.find((a) => a.startsWith('--tangle-hind-from='));
	const { overlay } = makePoseOverlay(from ? { tangle: { leg: 'hind', from: Number(from.split('=')[1]) } } : {});
	const out = args.find((a) => !a.startsWith('--'));
	if (out) writeFileSync(out, JSON.stringify(overlay));
	else process.stdout.write(JSON.stringify(overlay));
}
