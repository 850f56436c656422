// The notification centre: the store the bell reads, the hub connection that
// feeds it, and the navigation to a notification's target.
export { notificationStore, type NotificationStore } from './notification-store.svelte';
export { navigateToActionUrl } from './navigate';
export {
	notificationHub,
	connectNotificationHub,
	disconnectNotificationHub,
	onHubNotification,
	reconnectDelay,
	RECONNECT_DELAYS_MS
} from './hub';
export { initPushNotifications, stopPushNotifications } from './push';
export {
	toAppNotification,
	notificationKind,
	type AppNotification,
	type ServerNotification,
	type NotificationKind
} from './types';
