// Writes an analysis result document by formula: a horse at walk, two passes in
// opposite directions, lame on the left fore. The head drops less when the left
// fore lands and is carried higher through its stance, and the left fore reaches
// less; hind legs and joints are even. Tests and the fake back end use it.
//
// With `bodyPoints` it also gives the stabilised body points of every frame (a
// side view in image pixels, legs swinging with their stride), the head's angle
// to the vertical and the server's head finding, as the charts read them.
//
// With `passFrames` each pass is that long (300 frames by default), for long
// recordings such as the ten-minute document of the result page's benchmark.
//
//   node tools/gen_gait_result.mjs [out.json] [--body-points] [--pass-frames=N]
import { writeFileSync } from 'node:fs';

const T = 40; // frames per stride
/** Two passes of n frames, 100 frames apart. */
const passesOf = (n) => [
	{ startFrame: 0, endFrame: n - 1, direction: 'right_to_left' },
	{ startFrame: n + 100, endFrame: 2 * n + 99, direction: 'left_to_right' }
];
// Where in a stride each foot lands.
const LANDS = { leftFront: 10, rightFront: 30, leftHind: 0, rightHind: 20 };
const FOOT_KEYS = { leftFront: 'Leftfrontfoot', rightFront: 'Rightfrontfoot', leftHind: 'Lefthindfoot', rightHind: 'Righthindfoot' };

function landings(pass, leg) {
	const out = [];
	for (let f = pass.startFrame + LANDS[leg]; f + T <= pass.endFrame; f += T) out.push(f);
	return out;
}

const bump = (d) => Math.exp(-((d / 5) ** 2));

export function makeGaitResult({ leftHeadDrop = 30, rightHeadDrop = 40, leftRetraction = 14, rightRetraction = 18, leftOpening = 30, rightOpening = 33, bodyPoints = false, passFrames = 300 } = {}) {
	const PASSES = passesOf(passFrames);
	const chartData = {};
	const stepPositions = { Leftfrontfoot: [], Rightfrontfoot: [], Lefthindfoot: [], Righthindfoot: [] };
	const stanceSwingPhases = { leftFront: [], rightFront: [], leftHind: [], rightHind: [] };
	for (const pass of PASSES) {
		for (const leg of Object.keys(LANDS))
			for (const f of landings(pass, leg)) {
				stepPositions[FOOT_KEYS[leg]].push([f, f + 12, f + T]);
				stanceSwingPhases[leg].push({ start: f, end: f + 24, type: 'stance' }, { start: f + 25, end: f + T - 1, type: 'swing' });
			}
	}
	const leftStance = new Set(stanceSwingPhases.leftFront.filter((p) => p.type === 'stance').flatMap((p) => range(p.start, p.end)));
	const rightStance = new Set(stanceSwingPhases.rightFront.filter((p) => p.type === 'stance').flatMap((p) => range(p.start, p.end)));

	PASSES.forEach((pass, i) => {
		const lf = landings(pass, 'leftFront');
		const rf = landings(pass, 'rightFront');
		const lh = landings(pass, 'leftHind');
		const rh = landings(pass, 'rightHind');
		const headBobbingY = [];
		const croupBobbingY = [];
		const headWitherAngles = [];
		const angles = [];
		for (let f = pass.startFrame; f <= pass.endFrame; f++) {
			const frame = f - pass.startFrame;
			const near = (list) => Math.min(...list.map((l) => Math.abs(f - l)));
			const head = 80 - leftHeadDrop * bump(near(lf)) - rightHeadDrop * bump(near(rf));
			const croup = 80 - 35 * bump(near(lh)) - 35 * bump(near(rh));
			headBobbingY.push({ frame, head, leftfrontfoot: 0, rightfrontfoot: 0 });
			croupBobbingY.push({ frame, croup, lefthindfoot: 0, righthindfoot: 0 });
			const onlyLeft = leftStance.has(f) && !rightStance.has(f);
			headWitherAngles.push({ frame, angle: 20 + 2 * Math.sin((2 * Math.PI * f) / 20) + (onlyLeft ? 1.2 : 0) });
			const phase = (2 * Math.PI * f) / T;
			angles.push({
				frame,
				shoulder: 100 + 10 * Math.sin(phase),
				elbow: 120 + 15 * Math.sin(phase),
				carpus: 160 + 12 * Math.sin(phase),
				hip: 90 + 10 * Math.sin(phase),
				stifle: 130 + 12 * Math.sin(phase),
				hock: 150 + 14 * Math.sin(phase),
				leftFrontFetlock: 200 + 20 * Math.sin(phase),
				rightFrontFetlock: 200 + 20 * Math.sin(phase + Math.PI),
				leftHindFetlock: 195 + 18 * Math.sin(phase),
				rightHindFetlock: 195 + 18 * Math.sin(phase + Math.PI)
			});
		}
		chartData[String(i)] = { headBobbingY, croupBobbingY, headWitherAngles, angles };
	});

	const swing = (retraction, n = 12) =>
		Array.from({ length: n }, (_, k) => ({ retraction: retraction + (k % 3) * 0.2, protraction: 20 + (k % 2) * 0.2 }));
	// Each step's picture is taken when its foot lands.
	const landed = (leg) => PASSES.flatMap((pass) => landings(pass, leg));
	const opening = (maxAngle, leg, n = 12) =>
		Array.from({ length: n }, (_, k) => ({ maxAngle: maxAngle + (k % 2) * 0.2, frame: landed(leg)[k] ?? k * T }));
	const extra = bodyPoints ? bodyPointExtras(PASSES) : {};
	return {
		...extra,
		passes: PASSES,
		chartData,
		stepPositions,
		stanceSwingPhases,
		limbSwing: { leftFront: swing(leftRetraction), rightFront: swing(rightRetraction), leftHind: swing(16), rightHind: swing(16) },
		frontLegAngles: { leftFrontFoot: opening(leftOpening, 'leftFront'), rightFrontFoot: opening(rightOpening, 'rightFront') },
		rearLegAngles: { leftHindFoot: opening(28, 'leftHind'), rightHindFoot: opening(28, 'rightHind') },
		qualityScores: { videoQuality: { score: 0.9, label: 'good', factors: [] }, analysisQuality: { score: 0.85, label: 'good', factors: [] } },
		steps: { total: 28 },
		fps: 30,
		frameCount: PASSES[1].endFrame + 1,
		modelVersion: 'v2.3.1'
	};
}

// A side view facing left, in image pixels (y down); each leg point and the
// two sides' points differ a little, so the near and far legs do not overlap.
const BODY = { head: [75, 30], nose: [16, 136], eye: [60, 70], neck: [175, 40], wither: [260, 90], back: [310, 115], croup: [465, 110] };
const LEG = {
	midshoulder: [230, 150], shoulder: [200, 200], elbow: [250, 270], knee: [240, 360], frontfetlock: [250, 430], frontfoot: [240, 470],
	hip: [440, 150], ischium: [540, 180], stifle: [460, 240], hock: [530, 345], hindfetlock: [520, 430], hindfoot: [500, 470]
};
// How far each leg point swings along x and lifts, as shares of the foot's.
const SWING = { knee: 0.5, frontfetlock: 0.9, frontfoot: 1, hock: 0.4, hindfetlock: 0.9, hindfoot: 1 };
const FRONT = new Set(['midshoulder', 'shoulder', 'elbow', 'knee', 'frontfetlock', 'frontfoot']);

function bodyPointExtras(PASSES) {
	const frames = PASSES[PASSES.length - 1].endFrame + 1;
	const parts = {};
	const round = (v) => Math.round(v * 100) / 100;
	for (const [name, [x, y]] of Object.entries(BODY))
		parts[name] = Array.from({ length: frames }, (_, f) => ({ x, y: round(y + 4 * Math.sin((4 * Math.PI * f) / T)) }));
	for (const side of ['left', 'right'])
		for (const [name, [x0, y0]] of Object.entries(LEG)) {
			const leg = `${side}${FRONT.has(name) ? 'Front' : 'Hind'}`;
			const share = SWING[name] ?? 0;
			const dx = side === 'left' ? 0 : 6;
			parts[`${side}${name}`] = Array.from({ length: frames }, (_, f) => {
				const phase = (2 * Math.PI * (f - LANDS[leg])) / T;
				const bob = 4 * Math.sin((4 * Math.PI * f) / T);
				return { x: round(x0 + dx + 24 * share * Math.sin(phase)), y: round(y0 + bob - 14 * share * Math.max(0, Math.sin(phase))) };
			});
		}
	const likelihoods = Object.fromEntries(Object.keys(parts).map((k) => [k, parts[k].map(() => 0.95)]));
	const passFrames = PASSES.reduce((n, p) => n + p.endFrame - p.startFrame + 1, 0);
	return {
		stabilizedBodyPartsData: parts,
		bodyPartLikelihoods: likelihoods,
		headNoseAngles: Array.from({ length: passFrames }, (_, frame) => ({ frame, angle: round(80 + 9 * Math.sin((2 * Math.PI * frame) / T)) })),
		anomalies: [
			{ anomalyType: 'head_bobbing_asymmetry', severity: 'moderate', affectedLeg: 'left_front', details: { metric: 'pctOfVerticalRange', symmetryIndex: -14.26 } }
		]
	};
}

function range(a, b) {
	return Array.from({ length: b - a + 1 }, (_, i) => a + i);
}

if (import.meta.url === `file://${process.argv[1]}`) {
	const args = process.argv.slice(2);
	const frames = Number(args.find((a) => a.startsWith('--pass-frames='))?.split('=')[1] ?? 300);
	const text = JSON.stringify(makeGaitResult({ bodyPoints: args.includes('--body-points'), passFrames: frames }));
	const out = args.find((a) => !a.startsWith('--'));
	if (out) writeFileSync(out, text);
	else process.stdout.write(text);
}
