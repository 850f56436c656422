// The editing core of the points editor: pure functions on the rows of a pose
// overlay (leg swaps, interpolation, the left-foot lead share, untangling of
// feet whose labels follow a position instead of a leg, the per-pass head and
// croup series) and the editing state with its operations and undo stack.
// Everything runs synchronously on the page's thread.
import { stanceFramesFromFoot } from '$lib/insights/classifiers';
import { countKey } from '$lib/utils/locale-format';

export type Leg = 'hind' | 'front';

export const legChains: Record<Leg, readonly string[]> = {
	hind: ['hip', 'ischium', 'stifle', 'hock', 'hindfetlock', 'hindfoot'],
	front: ['midshoulder', 'shoulder', 'elbow', 'knee', 'frontfetlock', 'frontfoot']
};

/** The parts that change sides in a swap: hock or knee down. */
export const lowerLegParts: Record<Leg, readonly string[]> = {
	hind: ['hock', 'hindfetlock', 'hindfoot'],
	front: ['knee', 'frontfetlock', 'frontfoot']
};

export const spine: readonly string[] = ['nose', 'head', 'neck', 'wither', 'back', 'croup'];

export interface EditorPass {
	startFrame: number;
	endFrame: number;
	direction: string;
}

export type Rows = number[][];
export type Crop = readonly (readonly [number, number] | number[])[] | undefined;

export interface PassSeries {
	rows: number[];
	headWither: (number | null)[];
	croupHeight: (number | null)[];
	leftFront: boolean[];
	rightFront: boolean[];
	leftHind: boolean[];
	rightHind: boolean[];
}

export interface HeadWitherReading {
	left: number | null;
	right: number | null;
	diff: number | null;
	higher: 'left' | 'right' | null;
}

const footOf = (leg: Leg) => (leg === 'hind' ? 'hindfoot' : 'frontfoot');
const signOf = (direction: string) => (direction === 'left_to_right' ? 1 : -1);

function coord(points: Rows, row: number, index: number): number {
	const v = points[row]?.[index];
	return typeof v === 'number' ? v : -1;
}

/** Whether point p has both numbers at zero or above in the row. */
export function isPresent(points: Rows, row: number, p: number): boolean {
	return p >= 0 && coord(points, row, 2 * p) >= 0 && coord(points, row, 2 * p + 1) >= 0;
}

export function passAtFrame(passes: readonly EditorPass[], frame: number): { index: number; pass: EditorPass } | null {
	const index = passes.findIndex((p) => p.startFrame <= frame && frame <= p.endFrame);
	return index < 0 ? null : { index, pass: passes[index]! };
}

export function swapLowerLegs(points: Rows, bodyparts: readonly string[], leg: Leg, rows: readonly number[]): void {
	const pairs: [number, number][] = [];
	for (const base of lowerLegParts[leg]) {
		const l = bodyparts.indexOf(`left${base}`);
		const r = bodyparts.indexOf(`right${base}`);
		if (l >= 0 && r >= 0) pairs.push([l, r]);
	}
	for (const row of rows) {
		const values = points[row];
		if (!values) continue;
		for (const [l, r] of pairs) {
			for (const k of [0, 1]) {
				const a = coord(points, row, 2 * l + k);
				values[2 * l + k] = coord(points, row, 2 * r + k);
				values[2 * r + k] = a;
			}
		}
	}
}

/** Straight line for point p strictly between rows a and b; the rows written. */
export function interpolatePoint(points: Rows, p: number, a: number, b: number): number[] {
	if (b - a < 2) return [];
	if (!isPresent(points, a, p) || !isPresent(points, b, p)) return [];
	const [xa, ya] = [coord(points, a, 2 * p), coord(points, a, 2 * p + 1)];
	const [xb, yb] = [coord(points, b, 2 * p), coord(points, b, 2 * p + 1)];
	const changed: number[] = [];
	for (let l = a + 1; l < b; l++) {
		const row = points[l];
		if (!row) continue;
		const u = (l - a) / (b - a);
		row[2 * p] = Math.round(xa + (xb - xa) * u);
		row[2 * p + 1] = Math.round(ya + (yb - ya) * u);
		changed.push(l);
	}
	return changed;
}

function footIndexes(bodyparts: readonly string[], leg: Leg): [number, number] | null {
	const f = footOf(leg);
	const l = bodyparts.indexOf(`left${f}`);
	const r = bodyparts.indexOf(`right${f}`);
	return l < 0 || r < 0 ? null : [l, r];
}

/** Left foot x minus right foot x in the direction of travel, or undefined when either x is missing. */
function separation(points: Rows, row: number, l: number, r: number, s: number): number | undefined {
	const xl = coord(points, row, 2 * l);
	const xr = coord(points, row, 2 * r);
	return xl >= 0 && xr >= 0 ? (xl - xr) * s : undefined;
}

const percentile90 = (sortedAbs: number[]) => sortedAbs[Math.floor(0.9 * (sortedAbs.length - 1))]!;

/** Share of the clearly separated rows in which the left foot is ahead; null below 20 of them. */
export function leadShare(
	points: Rows,
	bodyparts: readonly string[],
	leg: Leg,
	rows: readonly number[],
	direction: string
): number | null {
	const feet = footIndexes(bodyparts, leg);
	if (!feet) return null;
	const s = signOf(direction);
	const values: number[] = [];
	for (const row of rows) {
		const v = separation(points, row, feet[0], feet[1], s);
		if (v !== undefined) values.push(v);
	}
	if (values.length < 20) return null;
	const d = percentile90(values.map(Math.abs).sort((x, y) => x - y));
	const kept = values.filter((v) => Math.abs(v) >= 0.4 * d);
	if (kept.length < 20 || d <= 0) return null;
	return kept.filter((v) => v > 0).length / kept.length;
}

/**
 * Follows the feet through the pass: the left-ahead order flips once at the
 * narrowest row of every run where the feet come close, and each row whose
 * order disagrees with that is swapped. Returns the rows it swapped.
 */
export function untangleFeet(
	points: Rows,
	bodyparts: readonly string[],
	leg: Leg,
	rows: readonly number[],
	direction: string
): number[] {
	const feet = footIndexes(bodyparts, leg);
	if (!feet || rows.length < 10) return [];
	const s = signOf(direction);
	const v = rows.map((row) => separation(points, row, feet[0], feet[1], s));
	const u = v
		.filter((x): x is number => x !== undefined)
		.map(Math.abs)
		.sort((a, b) => a - b);
	if (u.length < 10) return [];
	const d = percentile90(u);
	const m0 = u[Math.floor(u.length / 2)]!;

	let carried = m0;
	const filled = v.map((x) => (x === undefined ? carried : (carried = Math.abs(x))));
	const m = filled.map((_, i) => {
		const window = filled.slice(Math.max(0, i - 2), i + 3);
		return window.reduce((a, b) => a + b, 0) / window.length;
	});

	const crossings = new Set<number>();
	for (let i = 0; i < m.length;) {
		if (m[i]! >= 0.35 * d) {
			i++;
			continue;
		}
		let narrowest = i;
		let j = i;
		for (; j < m.length && m[j]! < 0.35 * d; j++) if (m[j]! < m[narrowest]!) narrowest = j;
		crossings.add(narrowest);
		i = j;
	}

	const g = v.findIndex((x) => x !== undefined && Math.abs(x) >= 0.4 * d);
	if (g < 0) return [];
	let leftAhead = v[g]! > 0;
	for (const c of crossings) if (c <= g) leftAhead = !leftAhead;

	const swapped: number[] = [];
	for (let i = 0; i < rows.length; i++) {
		if (crossings.has(i)) leftAhead = !leftAhead;
		const x = v[i];
		if (x !== undefined && x !== 0 && x > 0 !== leftAhead) {
			swapLowerLegs(points, bodyparts, leg, [rows[i]!]);
			swapped.push(rows[i]!);
		}
	}
	return swapped;
}

/** Height of point p in source-frame pixels (larger is higher), or null. */
export function pointHeight(points: Rows, crop: Crop, row: number, p: number): number | null {
	if (!isPresent(points, row, p)) return null;
	const c = crop?.[row]?.[1];
	return -(coord(points, row, 2 * p + 1) + (typeof c === 'number' ? c : 0));
}

/** Per row whether the foot p is down. */
export function stanceFlags(points: Rows, crop: Crop, rows: readonly number[], p: number): boolean[] {
	let last: number | null = null;
	const heights = rows.map((row) => {
		const h = pointHeight(points, crop, row, p);
		if (h !== null) last = h;
		return last;
	});
	const first = heights.find((h) => h !== null);
	if (first === undefined || first === null) return rows.map(() => false);
	const stance = stanceFramesFromFoot(heights.map((h) => ({ x: 0, y: h ?? first })));
	return rows.map((_, i) => stance.has(i));
}

export function passSeries(
	points: Rows,
	bodyparts: readonly string[],
	rows: readonly number[],
	crop: Crop
): PassSeries {
	const head = bodyparts.indexOf('head');
	const wither = bodyparts.indexOf('wither');
	const croup = bodyparts.indexOf('croup');
	const flags = (name: string) => {
		const p = bodyparts.indexOf(name);
		return p < 0 ? rows.map(() => false) : stanceFlags(points, crop, rows, p);
	};
	return {
		rows: [...rows],
		headWither: rows.map((row) => {
			if (!isPresent(points, row, head) || !isPresent(points, row, wither)) return null;
			const dx = Math.abs(coord(points, row, 2 * head) - coord(points, row, 2 * wither));
			const dy = coord(points, row, 2 * wither + 1) - coord(points, row, 2 * head + 1);
			if (dx < 1e-6 && Math.abs(dy) < 1e-6) return null;
			return (Math.atan2(dy, dx) * 180) / Math.PI;
		}),
		croupHeight: rows.map((row) => (croup < 0 ? null : pointHeight(points, crop, row, croup))),
		leftFront: flags('leftfrontfoot'),
		rightFront: flags('rightfrontfoot'),
		leftHind: flags('lefthindfoot'),
		rightHind: flags('righthindfoot')
	};
}

/** Mean head–withers angle while only the left, or only the right, front foot is down. */
export function headWitherReading(list: readonly PassSeries[]): HeadWitherReading {
	let [leftSum, leftCount, rightSum, rightCount] = [0, 0, 0, 0];
	for (const series of list) {
		series.headWither.forEach((angle, i) => {
			if (angle === null) return;
			const l = series.leftFront[i];
			const r = series.rightFront[i];
			if (l && !r) [leftSum, leftCount] = [leftSum + angle, leftCount + 1];
			else if (r && !l) [rightSum, rightCount] = [rightSum + angle, rightCount + 1];
		});
	}
	const left = leftCount ? leftSum / leftCount : null;
	const right = rightCount ? rightSum / rightCount : null;
	const both = left !== null && right !== null;
	return {
		left,
		right,
		diff: both ? Math.abs(left - right) : null,
		higher: !both || left === right ? null : left > right ? 'left' : 'right'
	};
}

// ---- The editing state --------------------------------------------------------

export const UNDO_LIMIT = 200;

export interface UndoEntry {
	rows: [number, number[]][];
	label: string;
}

/** What an operation tells the user: a catalogue key with its parameters. */
export interface EditNotice {
	kind: 'success' | 'error' | 'info';
	key: string;
	params?: Record<string, string | number>;
}

export interface EditingSetup {
	points: Rows;
	bodyparts: readonly string[];
	passes: readonly EditorPass[];
	/** The source frame of every row. */
	sourceFrames: readonly number[];
	crop?: Crop;
	/** Overlay width in pixels (the jump threshold is a share of it). */
	width: number;
	/** The catalogue function; undo labels are its texts at the time of the operation. */
	translate: (key: string) => string;
	/** The display name of a body point, for notices. */
	pointLabel?: (name: string) => string;
}

export class PoseEditingState {
	readonly points: Rows;
	readonly bodyparts: readonly string[];
	readonly passes: readonly EditorPass[];
	readonly passRows: number[][];
	/** Per row the index of its pass, or −1. */
	readonly rowPass: Int32Array;
	readonly rowCount: number;
	current = 0;
	selected = 0;
	a: number | null = null;
	b: number | null = null;
	readonly edited = new Set<number>();
	readonly checked = new Set<number>();
	readonly notVisible = new Map<number, Set<string>>();
	readonly undoStack: UndoEntry[] = [];
	editCounter = 0;
	series: PassSeries[] = [];
	/** Increases whenever `series` or the checked rows change (what the cached drawings depend on). */
	seriesVersion = 0;
	checkedVersion = 0;
	/** While a point is dragged the pass series wait for its release. */
	dragging = false;
	readonly #setup: EditingSetup;
	// The edit counter the series were computed at: a change of row alone
	// leaves them as they are, so scrubbing costs nothing.
	#seriesCounter = -1;

	constructor(setup: EditingSetup) {
		this.#setup = setup;
		this.points = setup.points;
		this.bodyparts = setup.bodyparts;
		this.passes = setup.passes;
		this.rowCount = setup.points.length;
		this.passRows = setup.passes.map((pass) => {
			const rows: number[] = [];
			for (let r = 0; r < this.rowCount; r++) {
				const f = setup.sourceFrames[r];
				if (f !== undefined && pass.startFrame <= f && f <= pass.endFrame) rows.push(r);
			}
			return rows;
		});
		this.rowPass = new Int32Array(this.rowCount).fill(-1);
		for (let r = 0; r < this.rowCount; r++) {
			const f = setup.sourceFrames[r];
			if (f !== undefined) this.rowPass[r] = passAtFrame(this.passes, f)?.index ?? -1;
		}
		this.current = this.passRows[0]?.[0] ?? 0;
		this.recomputeSeries();
	}

	get range(): [number, number] | null {
		return this.a === null || this.b === null ? null : [Math.min(this.a, this.b), Math.max(this.a, this.b)];
	}

	get scope(): number[] {
		const range = this.range;
		if (!range) return [this.current];
		return Array.from({ length: range[1] - range[0] + 1 }, (_, i) => range[0] + i);
	}

	sourceFrame(row: number): number | undefined {
		return this.#setup.sourceFrames[row];
	}

	/** The pass of a row (by its source frame), or null. */
	passOfRow(row: number): { index: number; pass: EditorPass } | null {
		const index = this.rowPass[row] ?? -1;
		return index < 0 ? null : { index, pass: this.passes[index]! };
	}

	isPresent(row: number, p = this.selected): boolean {
		return isPresent(this.points, row, p);
	}

	/** The pass series again, when points changed since they were last computed. */
	recomputeSeries(): void {
		if (this.#seriesCounter === this.editCounter) return;
		this.#seriesCounter = this.editCounter;
		this.seriesVersion++;
		this.series = this.passRows.map((rows) => passSeries(this.points, this.bodyparts, rows, this.#setup.crop));
	}

	pushUndo(rows: readonly number[], labelKey: string): UndoEntry {
		const entry: UndoEntry = {
			rows: rows.map((r) => [r, [...(this.points[r] ?? [])]]),
			label: this.#setup.translate(`pointsEditor.${labelKey}`)
		};
		this.undoStack.push(entry);
		if (this.undoStack.length > UNDO_LIMIT) this.undoStack.shift();
		return entry;
	}

	/** Takes back an entry that turned out to change nothing (a click that only selected). */
	dropUndo(entry: UndoEntry): void {
		const at = this.undoStack.lastIndexOf(entry);
		if (at >= 0) this.undoStack.splice(at, 1);
	}

	markEdited(rows: readonly number[]): void {
		for (const r of rows) this.edited.add(r);
		this.editCounter++;
		if (!this.dragging) this.recomputeSeries();
	}

	#legs(leg: Leg | 'all'): Leg[] {
		return leg === 'all' ? ['hind', 'front'] : [leg];
	}

	/** Swap hind, front or all four lower legs on the scope. */
	swap(leg: Leg | 'all'): void {
		const rows = this.scope;
		this.pushUndo(rows, leg === 'all' ? 'swap_all' : `swap_${leg}`);
		for (const l of this.#legs(leg)) swapLowerLegs(this.points, this.bodyparts, l, rows);
		this.markEdited(rows);
	}

	swapPass(index: number, leg: Leg): void {
		const rows = this.passRows[index] ?? [];
		if (rows.length === 0) return;
		this.pushUndo(rows, `swap_${leg}`);
		swapLowerLegs(this.points, this.bodyparts, leg, rows);
		this.markEdited(rows);
	}

	#untangle(passIndexes: number[], legs: Leg[]): EditNotice {
		const rows = passIndexes.flatMap((i) => this.passRows[i] ?? []);
		// The entry stays even when nothing is swapped: the next Undo then takes back
		// this untangle ("Undone: untangle"), not the edit before it.
		this.pushUndo(rows, 'untangle');
		const swapped = new Set<number>();
		for (const i of passIndexes)
			for (const leg of legs)
				for (const r of untangleFeet(
					this.points,
					this.bodyparts,
					leg,
					this.passRows[i] ?? [],
					this.passes[i]!.direction
				))
					swapped.add(r);
		if (swapped.size > 0) this.markEdited([...swapped]);
		return { kind: 'success', key: countKey('pointsEditor.untangled', swapped.size), params: { count: swapped.size } };
	}

	untanglePass(index: number, leg: Leg): EditNotice {
		return this.#untangle([index], [leg]);
	}

	untangleAll(): EditNotice {
		return this.#untangle(
			this.passes.map((_, i) => i),
			['hind', 'front']
		);
	}

	/** The selected point leaves every row of the scope. */
	hideSelected(): void {
		const rows = this.scope;
		const name = this.bodyparts[this.selected] ?? '';
		this.pushUndo(rows, 'notVisible');
		for (const r of rows) {
			const row = this.points[r];
			if (!row) continue;
			row[2 * this.selected] = -1;
			row[2 * this.selected + 1] = -1;
			let marks = this.notVisible.get(r);
			if (!marks) this.notVisible.set(r, (marks = new Set()));
			marks.add(name);
		}
		this.markEdited(rows);
	}

	#clearMark(row: number): void {
		const marks = this.notVisible.get(row);
		marks?.delete(this.bodyparts[this.selected] ?? '');
		if (marks && marks.size === 0) this.notVisible.delete(row);
	}

	copyPrevious(): EditNotice | null {
		const p = this.selected;
		for (let r = this.current - 1; r >= 0; r--) {
			if (!this.isPresent(r, p)) continue;
			this.pushUndo([this.current], 'copyPrevious');
			const row = this.points[this.current]!;
			row[2 * p] = this.points[r]![2 * p]!;
			row[2 * p + 1] = this.points[r]![2 * p + 1]!;
			this.#clearMark(this.current);
			this.markEdited([this.current]);
			return null;
		}
		return { kind: 'error', key: 'pointsEditor.noEarlier' };
	}

	interpolate(): EditNotice | null {
		const range = this.range;
		if (!range) return { kind: 'error', key: 'pointsEditor.needRange' };
		const entry = this.pushUndo(this.scope, 'interpolate');
		const changed = interpolatePoint(this.points, this.selected, range[0], range[1]);
		if (changed.length === 0) {
			this.dropUndo(entry);
			return { kind: 'error', key: 'pointsEditor.needEnds' };
		}
		this.markEdited(changed);
		return null;
	}

	/** The undo entry of a press on the canvas, before anything moves. */
	beginMove(): UndoEntry {
		return this.pushUndo([this.current], 'move');
	}

	/** Writes the selected point on the current row (whole pixels, halves up). */
	setSelected(x: number, y: number): void {
		const row = this.points[this.current];
		if (!row) return;
		row[2 * this.selected] = Math.round(x);
		row[2 * this.selected + 1] = Math.round(y);
		this.#clearMark(this.current);
	}

	undo(): EditNotice | null {
		const entry = this.undoStack.pop();
		if (!entry) return null;
		for (const [r, copy] of entry.rows) this.points[r] = [...copy];
		this.editCounter++;
		this.recomputeSeries();
		return { kind: 'info', key: 'pointsEditor.undone', params: { action: entry.label } };
	}

	toggleChecked(): void {
		this.checkedVersion++;
		if (this.checked.has(this.current)) this.checked.delete(this.current);
		else this.checked.add(this.current);
	}

	setA(): void {
		this.a = this.current;
	}

	setB(): void {
		this.b = this.current;
	}

	rangeToPass(): void {
		const pass = this.passOfRow(this.current);
		const rows = pass ? this.passRows[pass.index] : undefined;
		if (!rows || rows.length === 0) return;
		this.a = rows[0]!;
		this.b = rows[rows.length - 1]!;
	}

	clearRange(): void {
		this.a = null;
		this.b = null;
	}

	/** Next (+1) or previous (−1) row where the selected point moves more than 6 % of the width. */
	jump(step: 1 | -1): EditNotice | null {
		const p = this.selected;
		const threshold = 0.06 * this.#setup.width;
		for (let n = this.current + step; n > 0 && n < this.rowCount; n += step) {
			if (!this.isPresent(n, p) || !this.isPresent(n - 1, p)) continue;
			const dx = this.points[n]![2 * p]! - this.points[n - 1]![2 * p]!;
			const dy = this.points[n]![2 * p + 1]! - this.points[n - 1]![2 * p + 1]!;
			if (Math.hypot(dx, dy) > threshold) {
				this.goTo(n);
				return null;
			}
		}
		const name = this.bodyparts[p] ?? '';
		return { kind: 'info', key: 'pointsEditor.noJump', params: { point: this.#setup.pointLabel?.(name) ?? name } };
	}

	goTo(row: number): void {
		const next = Math.min(Math.max(Math.trunc(row), 0), Math.max(this.rowCount - 1, 0));
		if (next === this.current) return;
		this.current = next;
		this.recomputeSeries();
	}

	step(delta: number): void {
		this.goTo(this.current + delta);
	}

	passStep(delta: 1 | -1): void {
		if (this.passes.length === 0) return;
		const at = this.passOfRow(this.current)?.index ?? -1;
		const index = Math.min(Math.max(at + delta, 0), this.passes.length - 1);
		const first = this.passRows[index]?.[0];
		if (first !== undefined) this.goTo(first);
	}

	selectNext(delta: 1 | -1): void {
		const b = this.bodyparts.length;
		if (b > 0) this.selected = (((this.selected + delta) % b) + b) % b;
	}

	leadShare(index: number, leg: Leg): number | null {
		const pass = this.passes[index];
		return pass ? leadShare(this.points, this.bodyparts, leg, this.passRows[index] ?? [], pass.direction) : null;
	}
}
