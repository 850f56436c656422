// The page's contracts joined for a page suite, as src/lib/wiring.ts joins
// them for the app, but with parts that do nothing on their own: nobody signed
// in, an empty upload queue, stores whose reset does nothing, a frame whose
// "New analysis" always lets the user start. A suite joins these once and
// replaces the part it watches:
//
//   beforeEach(() => wireForTests({ session: signedInAs('access-1') }));
//
import { provideAccountStores, type AccountStores } from '$lib/account/account-stores';
import { provideAnalysisBusyActions, type AnalysisBusyActions } from '$lib/analysis/busy-dialog.svelte';
import { provideKeptVideos, type KeptVideosSource } from '$lib/analysis/kept-videos-source';
import { provideSessionAccess, type SessionAccess } from '$lib/api/session-access';
import {
	provideDocumentDialogServices,
	type DocumentDialogServices
} from '$lib/components/dialogs/document-upload-dialog.svelte';
import { provideFrameServices, type FrameServices } from '$lib/components/layout/frame-services';
import { provideLocaleReport } from '$lib/i18n';
import { provideQuizCompletionsReset } from '$lib/services/cache-coordinator';
import { provideSyncSurroundings, type SyncSurroundings } from '$lib/services/sync-store.svelte';
import { provideVideoQueue, type VideoUploadQueue } from '$lib/services/upload-queue-contract';

export const signedOut: SessionAccess = {
	getValidAuthToken: async () => null,
	refreshCurrentSession: async () => null,
	getToken: () => null,
	knownSecrets: () => []
};

export function emptyVideoQueue(): VideoUploadQueue {
	return {
		init: async () => {},
		subscribe(listener) {
			listener([]);
			return () => {};
		},
		getQueue: () => [],
		isUploading: false,
		processQueue: async () => ({ uploaded: 0, retryScheduled: 0, permanentlyFailed: 0, errors: [], nextRetryAt: null }),
		removePermanentFailures: async () => {},
		suspend: () => {},
		activateForUser: async () => {}
	};
}

/** Stores whose reset does nothing; a suite that watches the reset puts its own in. */
export function idleAccountStores(): AccountStores {
	return {
		analysisStore: { clearAllStates: () => {} },
		notificationStore: { resetForAccountChange: () => {} },
		videoQueue: emptyVideoQueue(),
		offlineDb: { clearAllExcept: async () => {} },
		coreDataStore: { reset: () => {} },
		advancedCache: { withCache: (_key, fetch) => fetch(), delete: async () => {}, clear: async () => {} },
		imageCaches: { clearAllImageCaches: async () => {} },
		userImageStore: { reset: () => {} },
		accountFiles: { clearAccountFiles: async () => {} },
		currencyStore: { reset: () => {} }
	};
}

export function idleFrameServices(): FrameServices {
	return {
		pruneKeptVideoOrphans: async () => {},
		flushAnalysisFlows: async () => {},
		trackAnalysisFunnel: () => {},
		analyzing: () => false,
		checkCanStartNewAnalysis: async () => 'ok',
		openDocumentUpload: () => {}
	};
}

export function idleDocumentDialogServices(): DocumentDialogServices {
	return {
		offeredHorses: async () => [],
		findHorse: () => null,
		isAdministrator: async () => false,
		searchHorses: async () => [],
		prepareDocumentFile: async (file) => file,
		uploadHorseDocument: async () => {
			throw new Error('no documents service in this suite');
		}
	};
}

export interface TestWiring {
	session: SessionAccess;
	videoQueue: VideoUploadQueue;
	accountStores: AccountStores;
	sync: SyncSurroundings;
	localeReport: (force: boolean) => Promise<void>;
	quizCompletionsReset: () => void;
	keptVideos: KeptVideosSource;
	busyActions: AnalysisBusyActions;
	frame: FrameServices;
	documentDialog: DocumentDialogServices;
}

/** Joins every contract: the given parts, idle ones for the rest. */
export function wireForTests(parts: Partial<TestWiring> = {}): TestWiring {
	const wiring: TestWiring = {
		session: signedOut,
		videoQueue: emptyVideoQueue(),
		accountStores: idleAccountStores(),
		sync: { coreData: { refresh: async () => {}, horses: () => [] }, showSuccess: () => {} },
		localeReport: async () => {},
		quizCompletionsReset: () => {},
		keptVideos: {
			subscribe(listener) {
				listener([]);
				return () => {};
			}
		},
		busyActions: { trySendingNow: async () => {}, deleteUnsent: async () => {} },
		frame: idleFrameServices(),
		documentDialog: idleDocumentDialogServices(),
		...parts
	};
	provideSessionAccess(wiring.session);
	provideVideoQueue(wiring.videoQueue);
	provideAccountStores(wiring.accountStores);
	provideSyncSurroundings(wiring.sync);
	provideLocaleReport(wiring.localeReport);
	provideQuizCompletionsReset(wiring.quizCompletionsReset);
	provideKeptVideos(wiring.keptVideos);
	provideAnalysisBusyActions(wiring.busyActions);
	provideFrameServices(wiring.frame);
	provideDocumentDialogServices(wiring.documentDialog);
	return wiring;
}
