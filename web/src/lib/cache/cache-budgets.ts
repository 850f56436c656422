// The page's cache budgets: every cache of the page stays within its share, and
// the disk shares add up to the whole the settings page shows.
const MiB = 1048576;

export const cacheBudgets = Object.freeze({
	memory: Object.freeze({
		general: 8 * MiB,
		/** A count of videos, not bytes. */
		videoBlobs: 1
	}),
	disk: Object.freeze({
		total: 500 * MiB,
		video: 290 * MiB,
		angleImages: 100 * MiB,
		analysisResults: 40 * MiB,
		images: 10 * MiB,
		general: 10 * MiB,
		chatImages: 20 * MiB,
		documents: 30 * MiB
	})
});

/** A cache over its budget trims down to this share of it, not just below it. */
export const CACHE_TRIM_RATIO = 0.8;

export function checkDiskPartitions(disk: Record<string, number>): void {
	const { total, ...parts } = disk;
	const sum = Object.values(parts).reduce((a, b) => a + b, 0);
	if (sum !== total) throw new Error('Cache disk partitions must equal the app-wide disk budget');
}

checkDiskPartitions(cacheBudgets.disk);
