// What is joined to what on the page. A module that needs another one it may
// not import (the other sits above it, or importing it would close a loop)
// declares what it needs as a small contract of its own; this file, and only
// this file, hands each contract its part. The root layout (routes/+layout.ts)
// runs `wirePage` once, before the first route loads, so no module ever sees
// a half-joined page: a contract used before that fails with an error that
// names it. Page suites join the parts they use with lib/testing/wiring.ts.
import { toast } from 'svelte-sonner';
import { provideAccountStores } from '$lib/account/account-stores';
import { analysisStore } from '$lib/analysis/analysis-store.svelte';
import { checkCanStartNewAnalysis, deleteUnsent, trySendingNow } from '$lib/analysis/busy';
import { provideAnalysisBusyActions } from '$lib/analysis/busy-dialog.svelte';
import { provideKeptVideos } from '$lib/analysis/kept-videos-source';
import { getCurrentUserId } from '$lib/api/session-link';
import { provideSessionAccess } from '$lib/api/session-access';
import { advancedCache } from '$lib/cache/advanced-cache';
import {
	documentUploadDialog,
	profileIsAdministrator,
	provideDocumentDialogServices,
	searchAllHorses
} from '$lib/components/dialogs/document-upload-dialog.svelte';
import { provideFrameServices } from '$lib/components/layout/frame-services';
import { provideLocaleReport } from '$lib/i18n';
import { offlineDb } from '$lib/offline/offline-db';
import { forgetQuizCompletionsInMemory } from '$lib/recording-guide/quiz';
import { provideQuizCompletionsReset } from '$lib/services/cache-coordinator';
import {
	horsesAcceptingFiles,
	prepareDocumentFile,
	uploadHorseDocument,
	type HorseLike
} from '$lib/services/documents';
import { clearAccountFiles } from '$lib/services/file-caches';
import { clearAllImageCaches } from '$lib/services/image-store';
import { syncLocaleToAccount } from '$lib/services/locale-sync';
import { sessionAccessOfPage } from '$lib/services/session/session';
import { onQueuedVideoSent, provideSyncSurroundings } from '$lib/services/sync-store.svelte';
import { provideVideoQueue } from '$lib/services/upload-queue-contract';
import { userImageStore } from '$lib/services/user-image-store.svelte';
import { coreDataStore } from '$lib/stores/core-data-store.svelte';
import { currencyStore } from '$lib/stores/currency-store.svelte';
import { flushAnalysisFlows, trackAnalysisFunnel, type AnalysisFunnelStep } from '$lib/telemetry/analysis-funnel';
import { keptVideos } from '$lib/upload/kept-videos';
import { pruneVideoOrphans } from '$lib/upload/start';
import { videoQueue } from '$lib/upload/video-queue';

// The notification centre (and the hub library under it) loads with the
// signed-in layout, not with the first screen; its reset loads it.
const notifications = async () => (await import('$lib/notifications/notification-store.svelte')).notificationStore;

let wired = false;

/** Joins every contract of the page to its part; a second call does nothing. */
export function wirePage(): void {
	if (wired) return;
	wired = true;

	// The API client asks the session for its token and its refresh.
	provideSessionAccess(sessionAccessOfPage);

	// The sync store and the session use the persistent upload queue; it must be
	// in place before the session is restored, which activates it.
	provideVideoQueue(videoQueue);

	// The sync refreshes horses and analyses through the core data store and
	// tells of sent videos with the page's toast; the analysis store follows
	// every analysis a queued upload started.
	provideSyncSurroundings({
		coreData: {
			refresh: (resources, force) => coreDataStore.refresh(resources, force),
			horses: () => coreDataStore.horses
		},
		showSuccess: (message) => toast.success(message)
	});
	onQueuedVideoSent((analysisId) => analysisStore.followSentAnalysis(analysisId));

	// What an account change clears, each store as the reset steps name it.
	provideAccountStores({
		analysisStore,
		notificationStore: { resetForAccountChange: async () => (await notifications()).resetForAccountChange() },
		videoQueue,
		offlineDb,
		coreDataStore,
		advancedCache,
		imageCaches: { clearAllImageCaches },
		userImageStore,
		accountFiles: { clearAccountFiles },
		currencyStore
	});

	// A language the user picks is told to the account.
	provideLocaleReport(syncLocaleToAccount);

	// Clearing the caches makes every user take the recording quiz again.
	provideQuizCompletionsReset(forgetQuizCompletionsInMemory);

	// The kept-videos panel lists the kept videos; the busy dialog's buttons
	// sync now or discard the unsent analysis.
	provideKeptVideos(keptVideos);
	provideAnalysisBusyActions({ trySendingNow, deleteUnsent });

	// The signed-in frame's "New analysis" gate and spinner, its start-up
	// clean-up, the analysis funnel and the "Add files" dialog.
	provideFrameServices({
		pruneKeptVideoOrphans: pruneVideoOrphans,
		flushAnalysisFlows,
		trackAnalysisFunnel: (step, details) => trackAnalysisFunnel(step as AnalysisFunnelStep, details),
		analyzing: () => analysisStore.analyzing,
		checkCanStartNewAnalysis,
		openDocumentUpload: (horseId) => documentUploadDialog.open(horseId)
	});

	// The "Add files" dialog offers the user's horses from the core data store
	// and uploads through the documents service.
	let lastHorses: HorseLike[] = [];
	provideDocumentDialogServices({
		offeredHorses: async () => {
			await coreDataStore.ensure(['horses']);
			lastHorses = coreDataStore.horses;
			return horsesAcceptingFiles(lastHorses, getCurrentUserId());
		},
		findHorse: (horseId) => {
			const horse = lastHorses.find((h) => h.horseId === horseId);
			return horse ? { horseId: horse.horseId, name: horse.name ?? '' } : null;
		},
		isAdministrator: profileIsAdministrator,
		searchHorses: searchAllHorses,
		prepareDocumentFile,
		uploadHorseDocument
	});
}
