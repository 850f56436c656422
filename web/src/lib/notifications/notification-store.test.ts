// The notification centre against the fake back end: list and actions over the
// REST routes, live messages over the fake hub (a real WebSocket), reconnection
// after the connection drops and the hub tokens handed out so far stop working.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { provideSessionAccess } from '$lib/api/session-access';
import { authorizationFor } from '$lib/api/authorized';
import { useFakeBackend } from '../../../tests/fake-backend';
import { provideNotificationDataLinks } from './data-links';
import { notificationHubState } from './hub';
import { notificationStore } from './notification-store.svelte';
import { setToastSinkForTests, type NotificationToast } from './toast';
import { signedOut } from '$lib/testing/wiring';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const backend = useFakeBackend();
let token: string | null = 'access-1';
let toasts: NotificationToast[] = [];

function record(id: string, extra: Record<string, unknown> = {}) {
	return {
		notificationId: id,
		type: 'analysis_completed',
		title: `T${id}`,
		message: `M${id}`,
		createdAt: '2026-12-01T10:00:00Z',
		isRead: false,
		...extra
	};
}

function setVisibility(state: 'visible' | 'hidden') {
	Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
	document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
	token = 'access-1';
	toasts = [];
	setToastSinkForTests((t) => toasts.push(t));
	provideSessionAccess({
		getValidAuthToken: async () => token,
		refreshCurrentSession: async () => null,
		getToken: () => token,
		knownSecrets: () => []
	});
	vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(async () => {
	await notificationStore.resetForAccountChange();
	provideSessionAccess(signedOut);
	provideNotificationDataLinks(null);
	setToastSinkForTests(null);
});

describe('the list and its actions', () => {
	it('loads newest first, keeps local entries of other analyses, and sends read and delete calls', async () => {
		await backend.fake.addNotifications(
			record('1', {
				createdAt: '2026-12-01T09:00:00Z',
				analysisId: 'a1',
				horseId: 'h1',
				horseName: 'Bella',
				actionUrl: null
			}),
			record('2', { createdAt: '2026-12-01T11:00:00Z', type: 'analysis_failed', isRead: true, analysisId: 'a2' }),
			record('3', {
				createdAt: '2026-12-01T10:00:00Z',
				type: 'something_new',
				message: null,
				actionUrl: 'https://example.com/x'
			})
		);
		notificationStore.addInfo('Local', 'kept');
		await Promise.all([notificationStore.fetchNotifications(), notificationStore.fetchNotifications()]);

		const [list] = await backend.fake.requests('/api/notifications');
		expect(list.query).toBe('limit=50&offset=0');
		expect((await backend.fake.requests('/api/notifications')).length).toBe(1);
		expect(notificationStore.notifications.map((n) => n.id.replace(/^local_.*/, 'local'))).toEqual([
			'local',
			'backend_2',
			'backend_3',
			'backend_1'
		]);
		const [, failed, other, done] = notificationStore.notifications;
		expect(failed).toMatchObject({ type: 'error', isRead: true, analysisId: 'a2', isBackend: true });
		expect(other).toMatchObject({ type: 'info', message: '', navigationUrl: 'https://example.com/x' });
		expect(done).toMatchObject({
			type: 'success',
			horseId: 'h1',
			horseName: 'Bella',
			timestamp: new Date('2026-12-01T09:00:00Z')
		});
		expect('navigationUrl' in done).toBe(false);
		expect(notificationStore.unreadCount).toBe(3);

		await notificationStore.markAsRead('backend_1');
		expect(await backend.fake.requests('/api/notifications/1/read', { method: 'POST' })).toHaveLength(1);
		await notificationStore.remove('backend_3');
		expect(await backend.fake.requests('/api/notifications/3', { method: 'DELETE' })).toHaveLength(1);
		await notificationStore.markAllAsRead();
		expect(notificationStore.unreadCount).toBe(0);
		expect(await backend.fake.requests('/api/notifications/read-all')).toHaveLength(1);

		await notificationStore.clear();
		expect(notificationStore.notifications).toEqual([]);
		expect((await backend.fake.requests('/api/notifications/read', { method: 'DELETE' })).length).toBe(1);
		await notificationStore.fetchNotifications();
		expect(notificationStore.notifications).toEqual([]);
	});

	it('a failed clear puts the list back behind what arrived meanwhile and shows the generic error', async () => {
		await backend.fake.addNotifications(record('1'), record('2', { createdAt: '2026-12-01T12:00:00Z' }));
		await notificationStore.fetchNotifications();
		await backend.fake.script('/api/notifications/read-all', { status: 503, body: { error: 'offline' }, delayMs: 150 });
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const clearing = notificationStore.clear();
		expect(notificationStore.notifications).toEqual([]);
		notificationStore.addWarning('New', 'meanwhile');
		await clearing;
		expect(notificationStore.notifications.map((n) => n.title)).toEqual(['New', 'T2', 'T1']);
		expect(toasts).toEqual([{ kind: 'error', title: 'An error occurred' }]);
		expect(await backend.fake.requests('/api/notifications/read', { method: 'DELETE' })).toHaveLength(0);
	});

	it('drops a list answer that arrives after an account change', async () => {
		await backend.fake.script('/api/notifications', {
			status: 200,
			body: { notifications: [record('9')] },
			delayMs: 200
		});
		const loading = notificationStore.fetchNotifications();
		await notificationStore.resetForAccountChange();
		await loading;
		expect(notificationStore.notifications).toEqual([]);
	});

	it('marks the entries of an analysis read, loading the list first', async () => {
		await backend.fake.addNotifications(
			record('1', { analysisId: 'a1' }),
			record('2', { analysisId: 'a2' }),
			record('3', { analysisId: 'a1', isRead: true })
		);
		await notificationStore.markAnalysisNotificationsRead('a1');
		expect((await backend.fake.requests()).filter((r) => r.path.endsWith('/read')).map((r) => r.path)).toEqual([
			'/api/notifications/1/read'
		]);
		expect(notificationStore.unreadCount).toBe(1);
	});
});

describe('the hub', () => {
	const pushed = (id: string, extra: Record<string, unknown> = {}) => ({
		NotificationId: id,
		Type: 'analysis_completed',
		Title: 'Analysis ready',
		Message: 'Bella trotted',
		CreatedAt: '2026-12-01T10:00:00Z',
		IsRead: false,
		AnalysisId: 'a7',
		HorseId: 'h1',
		...extra
	});

	async function connected() {
		await notificationStore.initSignalR();
		await vi.waitFor(async () =>
			expect((await backend.fake.hubConnections()).filter((c) => c.open && c.handshaken)).toHaveLength(1)
		);
	}

	it('a pushed notification appears once, with one toast, and tells the caches', async () => {
		const links = {
			deleteCacheEntry: vi.fn(async () => {}),
			clearCacheTag: vi.fn(async () => {}),
			revalidateResources: vi.fn(),
			shouldToastAnalysis: vi.fn(() => true)
		};
		provideNotificationDataLinks(links);
		notificationStore.addSuccess('Local', 'of the same analysis');
		notificationStore.notifications = notificationStore.notifications.map((n) => ({ ...n, analysisId: 'a7' }));
		await connected();
		const [negotiate] = await backend.fake.requests('/api/signalr/negotiate');
		expect(negotiate.headers.authorization).toBe(authorizationFor('access-1'));

		expect(await backend.fake.hubPush('newNotification', pushed('n1'))).toBe(1);
		await vi.waitFor(() => expect(notificationStore.notifications[0]?.id).toBe('backend_n1'));
		expect(notificationStore.notifications).toHaveLength(1);
		expect(notificationStore.notifications[0]).toMatchObject({
			id: 'backend_n1',
			type: 'success',
			title: 'Analysis ready',
			analysisId: 'a7',
			isBackend: true
		});
		await backend.fake.hubPush('newNotification', pushed('n1'));
		await backend.fake.hubPush(
			'newNotification',
			pushed('n2', { Type: 'share_revoked', Title: ' ', Message: '', AnalysisId: null })
		);
		await vi.waitFor(() => expect(notificationStore.notifications).toHaveLength(2));

		expect(notificationStore.notifications.map((n) => n.id)).toEqual(['backend_n2', 'backend_n1']);
		expect(toasts).toHaveLength(1);
		expect(toasts[0]).toMatchObject({
			kind: 'success',
			title: 'Analysis ready',
			description: 'Bella trotted',
			durationMs: 8000,
			action: { label: 'View' }
		});
		expect(links.deleteCacheEntry.mock.calls).toEqual([['analyses'], ['horse-analyses-h1']]);
		expect(links.clearCacheTag.mock.calls).toEqual([['calendar']]);
		expect(links.revalidateResources.mock.calls).toEqual([['analyses']]);
		// The duplicate still asked the five-minute guard.
		expect(links.shouldToastAnalysis.mock.calls).toEqual([['a7'], ['a7']]);
	});

	it('a dropped connection comes back with a renewed token, and messages flow again', async () => {
		await connected();
		const [before] = await backend.fake.hubConnections();
		expect(await backend.fake.hubDrop({ revokeTokens: true })).toBe(1);
		await vi.waitFor(
			async () => expect((await backend.fake.hubConnections()).filter((c) => c.open && c.handshaken)).toHaveLength(1),
			{ timeout: 10_000, interval: 100 }
		);
		const now = (await backend.fake.hubConnections()).find((c) => c.open)!;
		expect(now.token).not.toBe(before.token);
		expect(await backend.fake.requests('/api/signalr/negotiate')).toHaveLength(2);
		expect(notificationHubState()).toBe('Connected');

		await backend.fake.hubPush('newNotification', pushed('after-drop'));
		await vi.waitFor(() => expect(notificationStore.notifications.map((n) => n.id)).toEqual(['backend_after-drop']));
	});

	it('a failed first connect still lets a return to the window connect', async () => {
		token = null;
		await expect(notificationStore.initSignalR()).rejects.toThrow('Authentication required');
		token = 'access-2';
		setVisibility('hidden');
		setVisibility('visible');
		await vi.waitFor(async () =>
			expect((await backend.fake.hubConnections()).filter((c) => c.open && c.handshaken)).toHaveLength(1)
		);
		expect(await backend.fake.requests('/api/notifications')).toHaveLength(1);
	});

	it('a failed first connect is tried again on the reconnection delays, with no return to the window', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
		try {
			token = null;
			await expect(notificationStore.initSignalR()).rejects.toThrow('Authentication required');
			// The first retry comes at once and fails the same way; the next one waits 2 s.
			await vi.advanceTimersByTimeAsync(0);
			token = 'access-2';
			expect(await backend.fake.requests('/api/signalr/negotiate')).toHaveLength(0);
			await vi.advanceTimersByTimeAsync(2_000);
			await vi.waitFor(async () =>
				expect((await backend.fake.hubConnections()).filter((c) => c.open && c.handshaken)).toHaveLength(1)
			);
			expect(await backend.fake.requests('/api/signalr/negotiate')).toHaveLength(1);
			expect(notificationHubState()).toBe('Connected');
		} finally {
			vi.useRealTimers();
		}
	});

	it('a disconnect ends the retries of a failed first connect', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
		try {
			token = null;
			await expect(notificationStore.initSignalR()).rejects.toThrow('Authentication required');
			await notificationStore.destroySignalR();
			token = 'access-2';
			await vi.advanceTimersByTimeAsync(60_000);
			expect(await backend.fake.requests('/api/signalr/negotiate')).toHaveLength(0);
			expect(notificationHubState()).toBeNull();
		} finally {
			vi.useRealTimers();
		}
	});

	it('after destroySignalR the hub has no open connection and pushes reach nobody', async () => {
		await connected();
		await notificationStore.destroySignalR();
		await vi.waitFor(async () => expect((await backend.fake.hubConnections()).filter((c) => c.open)).toHaveLength(0));
		expect(await backend.fake.hubPush('newNotification', pushed('late'))).toBe(0);
		expect(notificationStore.notifications).toEqual([]);
	});
});
