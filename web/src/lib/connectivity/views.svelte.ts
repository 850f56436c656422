// Reactive views of the connectivity and sync stores for Svelte 5 screens: the
// getters read rune state that follows the stores, so `$derived` and templates
// update when a check or a sync run changes something.
import { syncStore, type SyncState } from '$lib/services/sync-store';
import { connectivity, type ConnectivityState } from './connectivity';

const online = $state<ConnectivityState>({
	isOnline: connectivity.isOnline,
	problem: connectivity.problem,
	lastChecked: connectivity.lastChecked,
	isChecking: connectivity.isChecking
});
connectivity.subscribe((next) => Object.assign(online, next));

const sync = $state<SyncState>(syncStore.state);
syncStore.subscribe((next) => Object.assign(sync, next));

export const connectivityView = {
	get isOnline() {
		return online.isOnline;
	},
	get problem() {
		return online.problem;
	},
	get lastChecked() {
		return online.lastChecked;
	},
	get isChecking() {
		return online.isChecking;
	},
	checkConnection: () => connectivity.checkConnection(),
	onReconnect: (listener: () => unknown) => connectivity.onReconnect(listener),
	init: () => connectivity.init() ?? (() => {})
};

export const syncStoreView = {
	get pendingSyncCount() {
		return sync.pendingSyncCount;
	},
	get pendingVideoCount() {
		return sync.pendingVideoCount;
	},
	get failedVideoCount() {
		return sync.failedVideoCount;
	},
	get nextVideoRetryAt() {
		return sync.nextVideoRetryAt;
	},
	get totalPendingCount() {
		return sync.totalPendingCount;
	},
	get isSyncing() {
		return sync.isSyncing;
	},
	get isUploadingVideos() {
		return sync.isUploadingVideos;
	},
	get isBusy() {
		return sync.isBusy;
	},
	get lastSyncAt() {
		return sync.lastSyncAt;
	},
	get syncErrors() {
		return sync.syncErrors;
	},
	get hasErrors() {
		return sync.hasErrors;
	},
	init: () => syncStore.init(),
	triggerSync: (force = false) => syncStore.triggerSync(force),
	dismissErrors: () => syncStore.dismissErrors(),
	discardFailedVideos: () => syncStore.discardFailedVideos(),
	cleanup: () => syncStore.cleanup()
};
