// Column widths for the data tables: the full ("desktop") set when its natural
// widths fit the box, else the compact set, made to fit by turning columns into
// icons, then shrinking the shrinkable ones in proportion, with spare width
// shared by flex. Pure, so the rules are tested as tables.

export interface TableColumn {
	id: string;
	label: string;
	minimum: number;
	sortable?: boolean;
	values?: string[];
	valueClass?: string;
	valueExtra?: number;
	flex?: number;
	shrinkMinimum?: number;
	truncateOnShrink?: boolean;
	compactWidth?: number;
}

export interface TableProfile {
	reserved?: number;
	desktop: TableColumn[];
	compact: TableColumn[];
}

export type ColumnSet = 'desktop' | 'compact';
/** "desktop:<id>" or "compact:<id>" → widest measured width, px. */
export type Measurements = Record<string, number>;

export interface TableLayout {
	compact: boolean;
	widths: Record<string, number>;
	icons: Set<string>;
}

export function measurementKey(set: ColumnSet, id: string): string {
	return `${set}:${id}`;
}

export function naturalWidth(column: TableColumn, set: ColumnSet, measured: Measurements): number {
	return Math.ceil(Math.max(column.minimum, measured[measurementKey(set, column.id)] ?? 0));
}

export function computeTableLayout(available: number, profile: TableProfile, measured: Measurements): TableLayout {
	const room = Math.max(0, Math.floor(available - (profile.reserved ?? 0)));
	const desktopTotal = profile.desktop.reduce((sum, c) => sum + naturalWidth(c, 'desktop', measured), 0);
	const compact = desktopTotal > room;
	const set: ColumnSet = compact ? 'compact' : 'desktop';
	const columns = compact ? profile.compact : profile.desktop;

	const widths: Record<string, number> = {};
	let used = 0;
	for (const c of columns) {
		widths[c.id] = naturalWidth(c, set, measured);
		used += widths[c.id];
	}

	const icons = new Set<string>();
	if (compact) {
		for (const c of columns) {
			if (used <= room) break;
			if (c.compactWidth !== undefined && c.compactWidth < widths[c.id]) {
				used -= widths[c.id] - c.compactWidth;
				widths[c.id] = c.compactWidth;
				icons.add(c.id);
			}
		}

		const shrinkable = columns
			.filter((c) => c.shrinkMinimum !== undefined)
			.map((c) => {
				const content = c.truncateOnShrink ? 0 : (measured[measurementKey('compact', c.id)] ?? 0);
				const floor = Math.ceil(Math.max(c.shrinkMinimum ?? 0, content));
				return { id: c.id, capacity: Math.max(0, widths[c.id] - floor) };
			});
		let remainingCapacity = shrinkable.reduce((sum, s) => sum + s.capacity, 0);
		let take = Math.min(Math.max(0, used - room), remainingCapacity);
		for (const s of shrinkable) {
			if (take <= 0) break;
			if (remainingCapacity <= 0) break;
			const given = Math.min(s.capacity, Math.ceil((take * s.capacity) / remainingCapacity));
			widths[s.id] -= given;
			used -= given;
			take -= given;
			remainingCapacity -= s.capacity;
		}
	}

	// Each flexible column takes its share of what is still spare, the last one all of it.
	let left = Math.max(0, room - used);
	let remainingFlex = columns.reduce((sum, c) => sum + (c.flex ?? 0), 0);
	for (const c of columns) {
		if (!c.flex) continue;
		const share = c.flex === remainingFlex ? left : Math.floor((left * c.flex) / remainingFlex);
		widths[c.id] += share;
		left -= share;
		remainingFlex -= c.flex;
	}
	return { compact, widths, icons };
}
