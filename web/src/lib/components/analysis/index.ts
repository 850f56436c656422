// The views around an analysis run and the analyses lists.
export { default as AnalysisFailurePanel } from './AnalysisFailurePanel.svelte';
export { default as QueuedUploadsPanel } from './QueuedUploadsPanel.svelte';
export { default as KeptVideosPanel } from './KeptVideosPanel.svelte';
export { default as AnalysesTableSkeleton } from './AnalysesTableSkeleton.svelte';
