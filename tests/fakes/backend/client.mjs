// Steers a running fake back end over its control endpoint (server.mjs).
//
//   const fake = fakeBackendClient({ session: 'my-suite' });
//   await fake.script('/api/horses', { status: 200, body: [] });
//   await fake.script('/api/horses', { status: 500 }, { status: 200, body: [] }, { method: 'GET' });
//   const sent = await fake.requests('/api/horses');
//   await fake.reset();
//   await fake.hubPush('newNotification', { NotificationId: 'n1', Title: 'Done' });

/**
 * @param {{ origin?: string, session?: string }} options
 */
export function fakeBackendClient({ origin = 'http://127.0.0.1:7071', session = '' } = {}) {
	async function control(path, body) {
		const res = await fetch(`${origin}/__fake/${path}`, {
			method: body === undefined ? 'GET' : 'POST',
			headers: body === undefined ? {} : { 'content-type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body)
		});
		const answer = await res.json();
		if (!res.ok) throw new Error(`fake back end: ${answer.error ?? res.status}`);
		return answer;
	}

	return {
		session,
		/**
		 * Replaces the script of a route. The last argument may be route options
		 * {method, server} instead of a reply (a reply always has a key other than those).
		 */
		async script(path, ...rest) {
			let route = {};
			const last = rest.at(-1);
			if (last && Object.keys(last).length > 0 && Object.keys(last).every((k) => k === 'method' || k === 'server')) {
				route = rest.pop();
			}
			await control('script', { session, path, replies: rest, ...route });
		},
		/** Recorded requests, oldest first; only those of `path` (and `method`) when given. */
		async requests(path, { method, server, withPreflights = false } = {}) {
			const query = new URLSearchParams({ session });
			if (server) query.set('server', server);
			const all = await control(`requests?${query}`);
			return all.filter(
				(r) =>
					(path === undefined || r.path === path) &&
					(method === undefined || r.method === method) &&
					(withPreflights || r.method !== 'OPTIONS')
			);
		},
		/** Adds server notification records to the list the built-in routes serve. */
		async addNotifications(...notifications) {
			await control('notifications', { session, notifications });
		},
		/** Sends one hub invocation to every open connection; answers how many got it. */
		async hubPush(target, ...args) {
			return (await control('hub/push', { session, target, arguments: args })).delivered;
		},
		/** Destroys every hub connection; with revokeTokens the hub tokens so far stop working. */
		async hubDrop({ revokeTokens = false } = {}) {
			return (await control('hub/drop', { session, revokeTokens })).dropped;
		},
		async hubConnections() {
			return control(`hub/connections?${new URLSearchParams({ session })}`);
		},
		async addAccount(account) {
			await control('accounts', { session, account });
		},
		async googleAuthorize(code, codeChallenge, codeChallengeMethod) {
			await control('google/authorize', { session, code, codeChallenge, codeChallengeMethod });
		},
		async reset() {
			await control('reset', { session });
		},
		/** Lets the answers held as `name` go (and every later one at once). */
		async release(name) {
			await control('release', { session, name });
		},
		async health() {
			return control('health');
		}
	};
}
