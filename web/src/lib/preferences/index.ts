// The preferences file and the guide tour that records itself in it.
export { appPreferences, DEFAULT_PREFERENCES, PREFERENCES_FILE, type AppPreferences } from './app-preferences';
export {
	guideTourStore,
	buildGuideSteps,
	GUIDE_STEP_IDS,
	FIRST_LAUNCH_KEY,
	type GuideStep,
	type GuideStepId
} from './guide-tour.svelte';
