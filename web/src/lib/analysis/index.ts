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
	analyzing,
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
