// What an account change clears, in one ordered list, and the registry of the
// page-wide stores that are not part of the data layer. Such a store registers
// itself once when its module loads:
//
//   registerAccountStore('analysisStore', analysisStore);
//
// The upload queue comes through its own provider (upload-queue-contract), and
// the data layer's steps (offline snapshots, core data, caches, pictures) from
// account-cleanup, loaded when a reset runs, so the session never forgets them.
// A second registration under a name is refused, so nothing is reset twice; a
// registered step whose store is not on the page is skipped.
import { videoQueue } from '$lib/services/upload-queue-contract';

/** The state of the analysis being started (upload state). */
export interface AnalysisStateStore {
	/** Synchronous: back to idle, polling stopped. */
	clearAllStates(): void;
}

export interface NotificationResetStore {
	resetForAccountChange(): void | Promise<void>;
}

export interface AccountStores {
	analysisStore: AnalysisStateStore;
	notificationStore: NotificationResetStore;
}

export type AccountStoreName = keyof AccountStores;

interface ResetStep {
	/** The step's name in the log line "Failed to clear {step} during {reason}:". */
	step: string;
	run(stores: Partial<AccountStores>): void | Promise<void>;
}

/** The steps before the data layer's, in this order. */
export const ACCOUNT_RESET_STEPS: readonly ResetStep[] = [
	{ step: 'analysis state', run: (s) => s.analysisStore?.clearAllStates() },
	{ step: 'notifications', run: (s) => s.notificationStore?.resetForAccountChange() },
	{ step: 'video upload queue', run: () => videoQueue().suspend() }
];

const registered: Partial<AccountStores> = {};

/** Registers a store once; returns the function that removes it (for tests and teardown). */
export function registerAccountStore<K extends AccountStoreName>(name: K, store: AccountStores[K]): () => void {
	if (registered[name]) throw new Error(`the account store ${name} is already registered`);
	registered[name] = store;
	return () => {
		if (registered[name] === store) delete registered[name];
	};
}

/** The registered store of that name, or undefined while it is not on the page. */
export function accountStore<K extends AccountStoreName>(name: K): AccountStores[K] | undefined {
	return registered[name];
}

/**
 * Runs every step in order, each to its end; a failing step is logged and the
 * next one runs. Then the data layer clears its part the same way.
 */
export async function clearAccountStores(reason: string): Promise<void> {
	for (const step of ACCOUNT_RESET_STEPS) {
		try {
			await step.run(registered);
		} catch (error) {
			console.error(`Failed to clear ${step.step} during ${reason}:`, error);
		}
	}
	try {
		const { clearDataLayerForAccountChange } = await import('$lib/services/account-cleanup');
		await clearDataLayerForAccountChange(reason);
	} catch (error) {
		console.error(`Failed to clear the data layer during ${reason}:`, error);
	}
}
