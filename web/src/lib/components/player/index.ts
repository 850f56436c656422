export { default as AnalysisVideoPlayer } from './AnalysisVideoPlayer.svelte';
export { default as PoseOverlayLayer } from './PoseOverlayLayer.svelte';
