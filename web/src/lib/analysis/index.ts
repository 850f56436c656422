// Starting an analysis and following it to its end: creation, the pollers,
// the upload-state store, the error reasons and the workflow.
export {
	knownFailurePhrases,
	extractAnalysisErrorCode,
	describeAnalysisError,
	localizeAnalysisMessage,
	catalogueText,
	ERROR_CODE_KEY_PREFIX,
	type CatalogueLookup
} from './error-reasons';
export {
	fetchAnalysisProgress,
	getAnalysisProgress,
	pollAnalysisProgress,
	checkActiveAnalyses,
	activeAnalysisPoller,
	ActiveAnalysisPoller,
	analysisPath,
	type AnalysisProgress,
	type ActiveAnalysisCheck,
	type ActiveAnalysisChange
} from './pollers';
export {
	analysisStore,
	AnalysisStore,
	type AnalysisFailure,
	type UploadState,
	type ConnectionQuality
} from './analysis-store.svelte';
export {
	createAnalysisFromVideo,
	newClientUploadId,
	queueFileName,
	type AnalysisDescription,
	type OfflineQueuedResult,
	type UploadedResult
} from './creation';
export {
	runAnalysisWorkflow,
	pollAnalysisUntilDone,
	nextShownProgress,
	progressMilestones,
	type AnalysisRunOptions,
	type WorkflowResult,
	type PollOutcome
} from './workflow';
export {
	analysisDisplayStatus,
	hasAnalysisResult,
	isAnalysisInProgress,
	isFinishedAnalysis,
	type AnalysisStatusInput
} from '$lib/services/display-status';
export {
	isServiceFailure,
	serviceReasonKey,
	retryAnalysis,
	videoFailureCodePrefixes,
	videoFailurePhrases,
	failureTipKeys,
	CONTACT_PAGE_URL
} from './failure';
export {
	ownUnsentUploads,
	loadOwnUnsentUploads,
	matchesServerAnalysis,
	discardUnsentAnalysis,
	discardAllUnsentAnalyses,
	showUnsentAnalysisDialog,
	showAnalysisBusyDialog,
	checkCanStartNewAnalysis,
	trySendingNow,
	deleteUnsent,
	MATCH_BEFORE_MS,
	MATCH_AFTER_MS,
	type DiscardRequest,
	type ListedAnalysis
} from './busy';
export { analysisBusyDialog, type AnalysisBusyDialogState } from './busy-dialog.svelte';
export { AnalyzeVideo, UPLOAD_PROGRESS_EVENT, type UploadProgress } from './analyze-video';
export { queuedPanelRows, keptPanelRows, shortDate } from './panels';
export {
	provideKeptVideos,
	keptVideosSource,
	type KeptVideoSummary,
	type KeptVideosSource
} from './kept-videos-source';
