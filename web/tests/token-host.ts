// A host double's token store for session suites: it keeps one record in
// memory and answers the token commands as the app's host does, with the
// folder, file and secret-store commands the session touches on the side.
import type { HostDouble } from '$lib/host/testing';
import { makeJwt } from '../../tests/fakes/backend/builtins.mjs';

export interface TokenRecord {
	token: string;
	refreshToken: string;
	expiresAt: number;
	userId: string | null;
	email: string | null;
	apiBaseUrl: string | null;
}

/** A token for `sub` that expires `seconds` from now (negative: already expired). */
export function tokenFor(sub: string, seconds = 3600, extra: Record<string, unknown> = {}): string {
	return makeJwt({ sub, exp: Math.floor(Date.now() / 1000) + seconds, ...extra });
}

function expiresAt(token: string): number {
	const payload = JSON.parse(atob(token.split('.')[1]!.replace(/-/g, '+').replace(/_/g, '/')));
	return payload.exp * 1000;
}

export interface TokenHost {
	record: TokenRecord | null;
	/** What `refresh_auth_token` does; by default a new pair for the same subject. */
	refresh: () => unknown;
	/** Legacy snapshot record bytes ("tokens"), or null. */
	legacy: Uint8Array | null;
	/** Commands of the session, in call order, without the plugin calls. */
	tokenCalls(): string[];
}

const TOKEN_COMMANDS = new Set([
	'get_stored_auth_tokens',
	'store_auth_tokens',
	'get_auth_token',
	'refresh_auth_token',
	'start_auth_refresh_scheduler',
	'stop_auth_refresh_scheduler',
	'clear_auth_tokens'
]);

export function installTokenHost(
	host: HostDouble,
	appData = '/home/tester/.local/share/com.ostrand.velmora'
): TokenHost {
	let counter = 0;
	const state: TokenHost = {
		record: null,
		legacy: null,
		refresh: () => {
			if (!state.record) throw 'AUTH_REQUIRED: Authentication required';
			counter += 1;
			const sub = JSON.parse(atob(state.record.token.split('.')[1]!.replace(/-/g, '+').replace(/_/g, '/'))).sub;
			const token = tokenFor(sub, 3600, { n: counter });
			state.record = { ...state.record, token, refreshToken: `R-host-${counter}`, expiresAt: expiresAt(token) };
			return state.record;
		},
		tokenCalls: () => host.calls.map((c) => c.cmd).filter((cmd) => TOKEN_COMMANDS.has(cmd))
	};

	host.mockCommand('get_stored_auth_tokens', () => state.record);
	host.mockCommand('store_auth_tokens', ({ request }) => {
		state.record = {
			token: request.token,
			refreshToken: request.refreshToken,
			expiresAt: expiresAt(request.token),
			userId: request.userId ?? null,
			email: request.email ?? null,
			apiBaseUrl: request.apiBaseUrl ?? null
		};
		return state.record;
	});
	host.mockCommand('get_auth_token', () => {
		if (!state.record) throw 'AUTH_REQUIRED: Authentication required';
		if (state.record.expiresAt - Date.now() < 60_000) return state.refresh();
		return state.record;
	});
	host.mockCommand('refresh_auth_token', () => state.refresh());
	host.mockCommand('start_auth_refresh_scheduler', () => null);
	host.mockCommand('stop_auth_refresh_scheduler', () => null);
	host.mockCommand('clear_auth_tokens', () => {
		state.record = null;
		return null;
	});

	host.mockCommand('plugin:path|resolve_directory', ({ directory }) => {
		if (directory !== 'AppData') throw `unexpected folder ${directory}`;
		return appData;
	});
	host.mockCommand('plugin:fs|exists', () => false);
	host.mockCommand('plugin:fs|remove', () => null);
	host.mockCommand('plugin:vaultkeep|initialize', () => null);
	host.mockCommand('plugin:vaultkeep|load_client', () => {
		throw 'client velmora-auth does not exist';
	});
	host.mockCommand('plugin:vaultkeep|create_client', () => null);
	host.mockCommand('plugin:vaultkeep|get_store_record', () => (state.legacy ? Array.from(state.legacy) : null));
	host.mockCommand('plugin:vaultkeep|remove_store_record', () => {
		const had = state.legacy;
		state.legacy = null;
		return had ? Array.from(had) : null;
	});
	host.mockCommand('plugin:vaultkeep|save', () => null);
	host.mockCommand('plugin:os|platform', () => 'linux');
	host.mockCommand('plugin:os|version', () => '12');
	host.mockCommand('plugin:app|version', () => '1.4.2');
	return state;
}
