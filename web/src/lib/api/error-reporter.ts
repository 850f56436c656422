// Sends unexpected page errors to the back end's error endpoint: scrubbed
// texts (no addresses, user names from paths, e-mail addresses, tokens or
// identifiers), the last ten navigation breadcrumbs and the platform. It also
// forwards, once, the crash record the host left after a panic.
import { API_BASE } from '$lib/config';
import { invoke } from '$lib/host';
import { fetch as hostFetch } from '$lib/host/http';
import { getPlatformInfo, newCorrelationId } from './platform';
import { authorizationFor } from './authorized';
import { sessionAccess } from './session-access';

export interface ReportOptions {
	source?: string;
	level?: 'error' | 'warning';
	stack?: string;
	endpoint?: string;
	correlationId?: string;
}

/** The body of POST /errors, members in this order. */
export interface ClientErrorReport {
	source: string;
	level: 'error' | 'warning';
	message: string;
	stack?: string;
	endpoint?: string;
	correlationId: string;
	appVersion: string;
	platform: string;
	osVersion: string;
	breadcrumbs: string[];
}

const ID_PATTERN = /[0-9a-f]{8}-[0-9a-f-]{27,}/gi;
const MAX_BREADCRUMBS = 10;

function escapeRegExp(text: string): string {
	return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Long runs that mix letters and digits: opaque tokens and keys. */
function opaqueToken(match: string): string {
	return /\d/.test(match) && /[A-Za-z]/.test(match) ? '[token]' : match;
}

const SCRUBBERS: [RegExp, string | ((match: string) => string)][] = [
	[/https?:\/\/[^\s)]+/gi, '[url]'],
	// A Windows user folder up to the user name, blanks in the name included.
	[/[A-Z]:\\Users\\[^\\\r\n"'<>|]+?(?=\\|["'<>|]|$)/gim, '[path]'],
	// POSIX home folders (Linux /home/<user>, macOS /Users/<user>) up to the user name.
	[/\/(?:home|Users)\/[^/\s)'"]+/g, '[path]'],
	[/[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}/g, '[email]'],
	[/eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g, '[token]'],
	// Whatever follows a bearer scheme or a token-named field is a token, however it looks.
	[/\b(Bearer\s+)[^\s"',;]+/gi, '$1[token]'],
	[/\b((?:refresh|access|id)?[_-]?token["']?\s*[:=]\s*["']?)[^\s"',;&}]+/gi, '$1[token]'],
	[ID_PATTERN, '[id]'],
	[/[A-Za-z0-9+/_-]{32,}={0,2}/g, opaqueToken]
];

/**
 * Text past the limit that is still scrubbed, so that a secret the cut runs
 * through is still recognised whole (or as a long opaque run) and masked.
 */
const SCRUB_MARGIN = 4096;

/** Removes what could identify the user or open their account, then cuts to `limit`. */
export function scrubReportText(text: string, limit: number): string {
	// Only the part that can be sent is scrubbed: nine patterns over a whole
	// multi-megabyte page kept the web view busy for tens of seconds.
	let out = String(text).slice(0, limit + SCRUB_MARGIN);
	// The session's own tokens go first, whatever their form.
	for (const secret of sessionAccess().knownSecrets()) {
		if (secret && secret.length >= 8) out = out.replace(new RegExp(escapeRegExp(secret), 'g'), '[token]');
	}
	for (const [pattern, replacement] of SCRUBBERS) {
		out = out.replace(pattern, replacement as string);
	}
	return out.slice(0, limit);
}

/** "get /analyses/<uuid>/progress?x=1" -> "GET /analyses/:id/progress". */
export function endpointLabel(text: string | undefined): string | undefined {
	if (!text) return undefined;
	const [method = '', rawPath = ''] = text.trim().split(/\s+/);
	if (!method) return undefined;
	const path = rawPath
		.split(/[?#]/, 1)[0]!
		.replace(ID_PATTERN, ':id')
		.replace(/\/\d+(?=\/|$)/g, '/:id');
	return `${method.toUpperCase()} ${path}`.slice(0, 200);
}

const breadcrumbs: string[] = [];

export function recordBreadcrumb(text: string): void {
	const cut = String(text).split(/[?#]/, 1)[0]!;
	breadcrumbs.push(scrubReportText(cut, 120));
	while (breadcrumbs.length > MAX_BREADCRUMBS) breadcrumbs.shift();
}

export function getBreadcrumbs(): string[] {
	return [...breadcrumbs];
}

let sending = false;

const RESIZE_OBSERVER_NOISE = [
	'ResizeObserver loop completed with undelivered notifications',
	'ResizeObserver loop limit exceeded'
];

/** Sends one report; never fails; dropped while another one is being sent. */
export async function reportClientError(message: string, options: ReportOptions = {}): Promise<void> {
	const text = String(message ?? '');
	if (sending || RESIZE_OBSERVER_NOISE.some((noise) => text.trim().startsWith(noise))) return;
	sending = true;
	try {
		const info = await getPlatformInfo();
		const correlationId = options.correlationId ?? newCorrelationId();
		const headers: Record<string, string> = {
			'Content-Type': 'application/json',
			'X-Correlation-ID': correlationId
		};
		const token = sessionAccess().getToken();
		if (token) headers.Authorization = authorizationFor(token);
		const report: ClientErrorReport = {
			source: scrubReportText(options.source ?? 'frontend', 50),
			level: options.level ?? 'error',
			message: scrubReportText(text, 500)
		} as ClientErrorReport;
		if (options.stack) report.stack = scrubReportText(options.stack, 4000);
		const endpoint = endpointLabel(options.endpoint);
		if (endpoint) report.endpoint = endpoint;
		Object.assign(report, {
			correlationId,
			appVersion: info.appVersion,
			platform: info.platform,
			osVersion: info.osVersion,
			breadcrumbs: getBreadcrumbs()
		});
		const reply = await hostFetch(`${API_BASE}/errors`, { method: 'POST', headers, body: JSON.stringify(report) });
		await reply.body?.cancel().catch(() => {});
	} catch {
		// A report that cannot be sent is lost.
	} finally {
		sending = false;
	}
}

interface NativeCrashRecord {
	kind?: unknown;
	location?: unknown;
}

/**
 * Reports uncaught errors and unhandled rejections; returns the function that
 * stops it. `onNativeCrash` runs once when the host hands over the record of a
 * crash of its last run.
 */
export function installErrorReporter(onNativeCrash?: () => void): () => void {
	const onError = (event: ErrorEvent) => {
		const stack = event.error instanceof Error ? event.error.stack : undefined;
		void reportClientError(event.message, { stack });
	};
	const onRejection = (event: PromiseRejectionEvent) => {
		const reason: unknown = event.reason;
		if ((reason as { name?: unknown } | null)?.name === 'AbortError') return;
		if (reason instanceof Error) void reportClientError(reason.message, { stack: reason.stack });
		else if (typeof reason === 'string') void reportClientError(reason);
		else void reportClientError('Unhandled promise rejection');
	};
	window.addEventListener('error', onError);
	window.addEventListener('unhandledrejection', onRejection);

	void invoke<NativeCrashRecord | null>('take_pending_native_crash')
		.then((record) => {
			if (record?.kind === 'host_panic') {
				onNativeCrash?.();
				return reportClientError('Native Host panic recovered after restart', {
					source: 'native-host',
					level: 'error',
					stack: typeof record.location === 'string' ? record.location : undefined
				});
			}
		})
		.catch(() => {});

	return () => {
		window.removeEventListener('error', onError);
		window.removeEventListener('unhandledrejection', onRejection);
	};
}

/** Tests only. */
export function resetErrorReporterForTests(): void {
	breadcrumbs.length = 0;
	sending = false;
}
