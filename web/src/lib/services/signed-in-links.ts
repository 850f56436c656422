// What the home, settings and badges screens need of the signed-in frame: the
// preferences file, the guide tour and the notification centre.
export { appPreferences, guideTourStore } from '$lib/preferences';
export { notificationStore } from '$lib/notifications';
