// Test builds only (build profile "test"): hands the end-to-end suite the
// page's own services as `window.__velmoraTest`, so a test drives the real
// client code inside the real app. Release builds never load this module.
import * as api from '$lib/api';
import * as session from '$lib/services/session';

/** What a WebDriver script gets back: plain data, errors by their fields. */
function settle<T>(work: () => Promise<T>): Promise<unknown> {
	return work().then(
		(value) => ({ ok: true, value }),
		(error: unknown) => {
			if (!(error instanceof Error)) return { ok: false, error };
			const fields: Record<string, unknown> = { name: error.name, message: error.message };
			for (const key of ['status', 'statusText', 'code', 'validationErrors', 'correlationId', 'body', 'data']) {
				const value = (error as unknown as Record<string, unknown>)[key];
				if (value !== undefined) fields[key] = value;
			}
			return { ok: false, error: fields };
		}
	);
}

export interface E2eHooks {
	apiRequest(path: string, options?: api.ApiRequestOptions | null): Promise<unknown>;
	hostApiRequest(endpoint: string, options?: api.HostApiRequestOptions | null): Promise<unknown>;
	loginUser(identifier: string, password: string): Promise<unknown>;
	initializeAuth(): Promise<unknown>;
	/** Starts the sign-out, which ends with a full load of "/". */
	logout(): void;
	/** The session state, tokens reported only by whether they are there. */
	sessionState(): unknown;
	/** The data layer: offline edits, the change queue and the sync. */
	data: {
		signIn(userId: string, token: string): Promise<unknown>;
		checkConnection(): Promise<unknown>;
		updateHorse(horseId: string, changes: Record<string, unknown>): Promise<unknown>;
		queue(): Promise<unknown>;
		/** A sync run; `force` also sends videos whose retry time has not come. */
		sync(force?: boolean): Promise<unknown>;
	};
	/** The app's own upload queue (the one the sync store drives). */
	uploads: {
		enqueuePath(path: string, metadata: Record<string, unknown>): Promise<unknown>;
		queue(): Promise<unknown>;
		/** The user whose items the queue holds (null while suspended). */
		activeUser(): Promise<unknown>;
	};
}

async function dataLayer() {
	const [connectivity, horses, queue, sync] = await Promise.all([
		import('$lib/connectivity/connectivity.svelte'),
		import('$lib/services/horses'),
		import('$lib/offline/sync-queue'),
		import('$lib/services/sync-store.svelte')
	]);
	return { connectivity: connectivity.connectivity, horses, queue: queue.syncQueue, sync: sync.syncStore };
}

export function installE2eHooks(): void {
	const hooks: E2eHooks = {
		apiRequest: (path, options) =>
			settle(async () => {
				const res = await api.apiRequest(path, options ?? undefined);
				return {
					data: res.data,
					status: res.status,
					etag: res.etag,
					notModified: res.notModified,
					headers: Object.fromEntries(res.headers)
				};
			}),
		hostApiRequest: (endpoint, options) => settle(() => api.hostApiRequest(endpoint, options ?? undefined)),
		loginUser: (identifier, password) => settle(() => session.loginUser(identifier, password)),
		initializeAuth: () => settle(() => session.initializeAuth()),
		logout: () => void session.logout(),
		sessionState: () => {
			const user = session.currentUser.current;
			const { token, refreshToken, ...profile } = user ?? {};
			return {
				status: session.authSessionStatus.current,
				restored: session.sessionRestored.current,
				user: user ? { ...profile, hasToken: !!token, hasRefreshToken: !!refreshToken } : null
			};
		},
		data: {
			signIn: (userId, token) =>
				settle(async () => {
					const { currentUser } = await import('$lib/services/session');
					currentUser.set({ userId, username: userId, token, refreshToken: 'R-1' });
				}),
			checkConnection: () =>
				settle(async () => {
					const { connectivity } = await dataLayer();
					await connectivity.checkConnection();
					return { isOnline: connectivity.isOnline, problem: connectivity.problem };
				}),
			updateHorse: (horseId, changes) => settle(async () => (await dataLayer()).horses.updateHorse(horseId, changes)),
			queue: () => settle(async () => (await dataLayer()).queue.getQueue()),
			sync: (force) =>
				settle(async () => {
					const { sync } = await dataLayer();
					sync.init();
					await sync.triggerSync(force === true);
					return sync.state;
				})
		},
		uploads: uploadHooks()
	};
	(window as unknown as { __velmoraTest: E2eHooks }).__velmoraTest = hooks;
}

async function appVideoQueue() {
	const { videoQueue } = await import('$lib/upload/video-queue');
	return videoQueue;
}

function uploadHooks(): E2eHooks['uploads'] {
	return {
		enqueuePath: (path, metadata) =>
			settle(async () =>
				(await appVideoQueue()).enqueueVideoPath(path, metadata as unknown as import('$lib/upload').QueuedVideoMetadata)
			),
		queue: () => settle(async () => (await appVideoQueue()).getQueue()),
		activeUser: () => settle(async () => (await appVideoQueue()).activeUserId)
	};
}
