// The page-wide services of the data layer that the frame starts and shows,
// each owned by its own module.
export { connectivity } from '$lib/connectivity';
export { syncStore } from '$lib/services/sync-store.svelte';
export { revalidateResources } from '$lib/offline/invalidation';
export { loadJointCalibration } from '$lib/insights/calibration';

/** The disk and memory cache coordinator, loaded when the layout mounts. */
export async function loadCacheCoordinator(): Promise<{ start(): () => void }> {
	return (await import('$lib/services/cache-coordinator')).appCacheCoordinator;
}
