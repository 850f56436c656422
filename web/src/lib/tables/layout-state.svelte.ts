// The layout of one table: its box's width and the measured widths of what its
// columns must show, read in a hidden box inside the table, so the chosen
// layout follows language, fonts and window without the table jumping.
import {
	computeTableLayout,
	measurementKey,
	type ColumnSet,
	type Measurements,
	type TableLayout,
	type TableProfile
} from './layout';

interface MeasureLine {
	key: string;
	extra: number;
	element: HTMLElement;
}

const CELL_INSET = 16;
const SORT_MARK = 20;

export class TableLayoutState {
	width = $state<number | null>(null);
	profile = $state<TableProfile | null>(null);
	measured = $state<Measurements>({});
	layout = $derived<TableLayout | null>(
		this.profile && this.width !== null ? computeTableLayout(this.width, this.profile, this.measured) : null
	);

	/** True when the compact set is used, and while nothing is laid out yet. */
	get current(): boolean {
		return this.layout?.compact ?? true;
	}

	icon(id: string): boolean {
		return this.layout ? this.layout.icons.has(id) : true;
	}

	columnWidth(id: string): number {
		return this.layout?.widths[id] ?? 0;
	}

	columnStyle(id: string): string | undefined {
		const width = this.columnWidth(id);
		return width > 0 ? `width: ${width}px` : undefined;
	}

	/** The horse column is wide enough to show picture and name side by side. */
	inlineHorse(id = 'horse'): boolean {
		return this.columnWidth(id) >= 160;
	}

	/** Attach to the table's box: `use:layout.measure={profile}`. */
	measure = (node: HTMLElement, profile: TableProfile) => {
		const hidden = document.createElement('div');
		hidden.setAttribute('aria-hidden', 'true');
		hidden.style.cssText =
			'position:fixed;top:0;left:0;visibility:hidden;pointer-events:none;display:flex;flex-direction:column;' +
			'align-items:flex-start;height:0;overflow:hidden;contain:layout style paint;';
		node.appendChild(hidden);
		let lines: MeasureLine[] = [];
		let linesChanged = true;
		let frame = 0;

		const pass = () => {
			frame = 0;
			this.width = node.clientWidth - paddingOf(node);
			if (!linesChanged) return;
			linesChanged = false;
			const next: Measurements = {};
			for (const line of lines) {
				const width = Math.ceil(line.element.getBoundingClientRect().width + line.extra);
				next[line.key] = Math.max(next[line.key] ?? 0, width);
			}
			this.measured = next;
		};
		const schedule = (remeasure: boolean) => {
			if (remeasure) linesChanged = true;
			if (!frame) frame = requestAnimationFrame(pass);
		};
		const build = (p: TableProfile) => {
			this.profile = p;
			hidden.replaceChildren();
			lines = [];
			for (const set of ['desktop', 'compact'] as ColumnSet[]) {
				for (const column of p[set]) {
					const key = measurementKey(set, column.id);
					lines.push(line(key, column.label, 'text-sm font-medium', CELL_INSET + (column.sortable ? SORT_MARK : 0)));
					for (const value of column.values ?? [])
						lines.push(line(key, value, column.valueClass ?? 'text-sm', CELL_INSET + (column.valueExtra ?? 0)));
				}
			}
			schedule(true);
		};
		const line = (key: string, text: string, className: string, extra: number): MeasureLine => {
			const element = document.createElement('span');
			element.className = `${className} whitespace-nowrap`;
			element.textContent = text;
			hidden.appendChild(element);
			return { key, extra, element };
		};

		const observer = new ResizeObserver((entries) => {
			schedule(entries.some((e) => e.target === hidden));
		});
		observer.observe(node);
		observer.observe(hidden);
		const fonts = document.fonts;
		const onFonts = () => schedule(true);
		fonts?.addEventListener?.('loadingdone', onFonts);
		void fonts?.ready?.then(onFonts);
		build(profile);

		return {
			update: (next: TableProfile) => build(next),
			destroy: () => {
				observer.disconnect();
				fonts?.removeEventListener?.('loadingdone', onFonts);
				if (frame) cancelAnimationFrame(frame);
				hidden.remove();
			}
		};
	};
}

function paddingOf(node: HTMLElement): number {
	const style = getComputedStyle(node);
	return (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
}
