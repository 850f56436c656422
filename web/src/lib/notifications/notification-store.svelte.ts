// The notification centre: the signed-in user's notifications in one reactive
// list (newest first, at most 100), loaded from the back end, fed live by the
// hub, with read state and deletions sent back. Results and hub messages that
// belong to a former account are dropped by the reset counter and the
// account generation.
import { apiRequestData } from '$lib/api';
import { currentAccountGeneration, isAccountGenerationCurrent } from '$lib/account/account-generation';
import { activeCatalogue, englishCatalogue, lookupText } from '$lib/i18n';
import { page } from '$app/state';
import { CacheKeys, dataLinks } from './data-links';
import { connectNotificationHub, disconnectNotificationHub, onHubNotification } from './hub';
import { navigateToActionUrl } from './navigate';
import { syncNotificationBadge } from './push';
import { showNotificationToast } from './toast';
import {
	BACKEND_PREFIX,
	MAX_NOTIFICATIONS,
	localNotificationId,
	newestFirst,
	toAppNotification,
	type AppNotification,
	type NotificationKind,
	type ServerNotification
} from './types';
import { apiPath } from '$lib/api/api-path';

const LIST_PATH = '/notifications?limit=50&offset=0';
const TOAST_MS = 8_000;

function serverId(id: string): string {
	return id.slice(BACKEND_PREFIX.length);
}

function catalogueText(key: string): string {
	let catalogue = englishCatalogue;
	try {
		catalogue = activeCatalogue.current;
	} catch {
		// English below
	}
	return lookupText(catalogue, key) ?? lookupText(englishCatalogue, key) ?? key;
}

function currentPath(): string {
	try {
		return page.url?.pathname ?? window.location.pathname;
	} catch {
		return window.location.pathname;
	}
}

class NotificationStore {
	notifications = $state<AppNotification[]>([]);
	readonly unreadCount = $derived(this.notifications.filter((n) => !n.isRead).length);

	#loaded = false;
	#pending: Promise<void> | null = null;
	#resets = 0;
	#hubListener: (() => void) | null = null;
	#visibilityListener: (() => void) | null = null;

	#changed(): void {
		syncNotificationBadge(this.unreadCount);
	}

	#set(list: AppNotification[]): void {
		this.notifications = list.slice(0, MAX_NOTIFICATIONS);
		this.#changed();
	}

	fetchNotifications = (): Promise<void> => {
		if (this.#pending) return this.#pending;
		const resets = this.#resets;
		const generation = currentAccountGeneration();
		const stillOurs = () => resets === this.#resets && isAccountGenerationCurrent(generation);
		const request = (async () => {
			try {
				const reply = await apiRequestData<{ notifications?: ServerNotification[] }>(LIST_PATH);
				if (!stillOurs()) return;
				const records = Array.isArray(reply?.notifications) ? reply.notifications : [];
				const received = records.map(toAppNotification);
				const analyses = new Set(received.map((n) => n.analysisId).filter((id) => id !== undefined));
				const locals = this.notifications.filter((n) => !n.isBackend && !(n.analysisId && analyses.has(n.analysisId)));
				this.#set([...locals, ...received].sort(newestFirst));
				this.#loaded = true;
			} catch (error) {
				console.error('Failed to fetch notifications', error);
			} finally {
				if (stillOurs()) this.#pending = null;
			}
		})();
		this.#pending = request;
		return request;
	};

	#addLocal(type: NotificationKind, title: string, message: string): void {
		const entry: AppNotification = {
			id: localNotificationId(),
			type,
			title,
			message,
			timestamp: new Date(),
			isRead: false,
			isBackend: false
		};
		this.#set([entry, ...this.notifications]);
	}

	addSuccess = (title: string, message: string) => this.#addLocal('success', title, message);
	addWarning = (title: string, message: string) => this.#addLocal('warning', title, message);
	addError = (title: string, message: string) => this.#addLocal('error', title, message);
	addInfo = (title: string, message: string) => this.#addLocal('info', title, message);

	markAsRead = async (id: string): Promise<void> => {
		const entry = this.notifications.find((n) => n.id === id);
		if (!entry) return;
		this.#set(this.notifications.map((n) => (n.id === id ? { ...n, isRead: true } : n)));
		if (!entry.isBackend) return;
		try {
			await apiRequestData(apiPath`/notifications/${serverId(id)}/read`, { method: 'POST' });
		} catch (error) {
			console.error('Failed to mark notification as read on server', error);
		}
	};

	markAllAsRead = async (): Promise<void> => {
		this.#set(this.notifications.map((n) => (n.isRead ? n : { ...n, isRead: true })));
		try {
			await apiRequestData('/notifications/read-all', { method: 'POST' });
		} catch (error) {
			console.error('Failed to mark all notifications as read on server', error);
		}
	};

	remove = async (id: string): Promise<void> => {
		const entry = this.notifications.find((n) => n.id === id);
		if (!entry) return;
		this.#set(this.notifications.filter((n) => n.id !== id));
		if (!entry.isBackend) return;
		try {
			await apiRequestData(apiPath`/notifications/${serverId(id)}`, { method: 'DELETE' });
		} catch (error) {
			console.error('Failed to delete notification on server', error);
		}
	};

	removeByHorseId = async (horseId: string): Promise<void> => {
		for (const entry of this.notifications.filter((n) => n.horseId === horseId)) await this.remove(entry.id);
	};

	markAnalysisNotificationsRead = async (analysisId: string): Promise<void> => {
		if (!analysisId) return;
		if (!this.#loaded) await this.fetchNotifications();
		const unread = this.notifications.filter((n) => n.analysisId === analysisId && !n.isRead);
		for (const entry of unread) await this.markAsRead(entry.id);
	};

	clear = async (): Promise<void> => {
		const resets = this.#resets;
		const remembered = this.notifications;
		this.#set([]);
		try {
			await apiRequestData('/notifications/read-all', { method: 'POST' });
			if (resets === this.#resets) await apiRequestData('/notifications/read', { method: 'DELETE' });
		} catch (error) {
			console.error('Failed to clear notifications on server', error);
			if (resets !== this.#resets) return;
			const known = new Set(remembered.map((n) => n.id));
			const arrived = this.notifications.filter((n) => !known.has(n.id));
			this.#set([...arrived, ...remembered]);
			showNotificationToast({ kind: 'error', title: catalogueText('errors.generic') });
		}
	};

	#onHubMessage(resets: number, record: Record<string, unknown>): void {
		if (resets !== this.#resets) return;
		const server = record as unknown as ServerNotification;
		const entry = toAppNotification(server);
		const isNew = !this.notifications.some((n) => n.id === entry.id);
		const links = dataLinks();

		if (isNew && (server.type === 'analysis_completed' || server.type === 'analyses_moved')) {
			const horseId = entry.horseId;
			void (async () => {
				await Promise.allSettled([
					links.deleteCacheEntry(CacheKeys.ANALYSES),
					horseId ? links.deleteCacheEntry(CacheKeys.HORSE_ANALYSES(horseId)) : Promise.resolve(),
					links.clearCacheTag('calendar')
				]);
			})().catch(() => {});
			try {
				links.revalidateResources('analyses');
			} catch (error) {
				console.warn('Revalidating the analyses failed:', error);
			}
		}

		if (isNew) {
			const rest = entry.analysisId
				? this.notifications.filter((n) => n.isBackend || n.analysisId !== entry.analysisId)
				: this.notifications;
			this.#set([entry, ...rest]);
		}

		let suppressed = false;
		if (server.type === 'analysis_completed' || server.type === 'analysis_failed') {
			if (currentPath().startsWith('/app/analyses/new')) suppressed = true;
			else if (entry.analysisId && !links.shouldToastAnalysis(entry.analysisId)) suppressed = true;
		}
		if (isNew && !suppressed) this.#toast(entry);
	}

	#toast(entry: AppNotification): void {
		const { title, message } = entry;
		if (title.trim() === '' && message.trim() === '') return;
		const target = entry.navigationUrl || (entry.analysisId ? `/app/analyses/${entry.analysisId}` : '');
		showNotificationToast({
			kind: entry.type,
			title,
			description: message || undefined,
			durationMs: TOAST_MS,
			action: target
				? { label: catalogueText('nav.notifications.view'), onClick: () => void navigateToActionUrl(target) }
				: undefined
		});
	}

	initSignalR = async (): Promise<void> => {
		const resets = this.#resets;
		this.#hubListener?.();
		this.#hubListener = onHubNotification((record) => this.#onHubMessage(resets, record));
		// The visibility listener goes in even when this first attempt fails (for
		// example while offline), so returning to the window tries again.
		if (!this.#visibilityListener) {
			const listener = () => {
				if (document.visibilityState !== 'visible') return;
				void this.fetchNotifications();
				connectNotificationHub().catch(() => {});
			};
			this.#visibilityListener = listener;
			document.addEventListener('visibilitychange', listener);
		}
		await connectNotificationHub();
	};

	destroySignalR = async (): Promise<void> => {
		this.#hubListener?.();
		this.#hubListener = null;
		if (this.#visibilityListener) document.removeEventListener('visibilitychange', this.#visibilityListener);
		this.#visibilityListener = null;
		await disconnectNotificationHub();
	};

	resetForAccountChange = async (): Promise<void> => {
		this.#resets += 1;
		this.notifications = [];
		this.#loaded = false;
		this.#pending = null;
		this.#changed();
		await this.destroySignalR();
	};
}

export type { NotificationStore };

export const notificationStore = new NotificationStore();
