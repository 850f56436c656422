// Dotted version numbers compared part by part as numbers ("1.4.10" is newer
// than "1.4.9"); only the first three parts count and a missing one is 0.

export type VersionOrder = 'older' | 'equal' | 'newer';

export function compareVersions(current: string, minimum: string): VersionOrder {
	const a = String(current).split('.');
	const b = String(minimum).split('.');
	for (let i = 0; i < 3; i++) {
		const x = i < a.length ? Number(a[i]) : 0;
		const y = i < b.length ? Number(b[i]) : 0;
		// A part that is not a number is neither smaller nor larger.
		if (x < y) return 'older';
		if (x > y) return 'newer';
	}
	return 'equal';
}

export function isOlderThan(current: string, minimum: string): boolean {
	return compareVersions(current, minimum) === 'older';
}
