// Start-up and smoothness measures of the page, sent in batches of 25 to the
// back end's telemetry endpoint. Events wait in one buffer (at most 100) until
// there is an access token; nothing is ever shown or reported about a failure.
import { API_BASE_URL, backendFetch, getPlatformInfo, getToken, newCorrelationId } from '$lib/api/session-link';

export type ClientMetricName =
	'app_launch_cold_ms' | 'app_launch_warm_ms' | 'first_usable_screen_ms' | 'route_transition_ms' | 'long_task_ms';

export type NetworkClass = 'offline' | 'slow-2g' | '2g' | '3g' | '4g' | 'unknown';

export interface ClientMetricEvent {
	name: ClientMetricName;
	value: number;
	route?: string;
	networkClass: NetworkClass;
}

export interface ClientTelemetryReport {
	release: string;
	platform: string;
	osVersion?: string;
	events: ClientMetricEvent[];
}

export const BUFFER_LIMIT = 100;
export const BATCH_SIZE = 25;
export const FLUSH_INTERVAL_MS = 15_000;
export const PERFORMANCE_SESSION_KEY = 'velmora_performance_session';

const UUID_LIKE = /[0-9a-f]{8}-[0-9a-f-]{27,}/gi;

/** The path as telemetry reports it: no query, lower case, identifiers as ":id". */
export function normalizeRoute(path: string): string {
	const bare = path.split(/[?#]/, 1)[0].toLowerCase();
	const withIds = bare
		.replace(UUID_LIKE, ':id')
		.split('/')
		.map((segment) => (/^\d+$/.test(segment) ? ':id' : segment))
		.join('/');
	return withIds.slice(0, 100);
}

interface NetworkInformationLike {
	effectiveType?: string;
}

export function networkClass(): NetworkClass {
	const nav = globalThis.navigator as (Navigator & { connection?: NetworkInformationLike }) | undefined;
	if (nav && nav.onLine === false) return 'offline';
	// WebKitGTK offers no Network Information API, so the desktop reports "unknown".
	const type = nav?.connection?.effectiveType?.toLowerCase();
	return type === 'slow-2g' || type === '2g' || type === '3g' || type === '4g' ? type : 'unknown';
}

let buffer: ClientMetricEvent[] = [];
let flushing = false;

export function recordMetric(name: ClientMetricName, value: number, route?: string): void {
	if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return;
	const event: ClientMetricEvent = { name, value: Math.round(value * 100) / 100, networkClass: networkClass() };
	if (route !== undefined) event.route = normalizeRoute(route);
	buffer.push(event);
	if (buffer.length > BUFFER_LIMIT) buffer.splice(0, buffer.length - BUFFER_LIMIT);
	if (buffer.length >= BATCH_SIZE) void flushClientTelemetry();
}

/** Sends the 25 oldest events; a failure puts them back in front. */
export async function flushClientTelemetry(): Promise<void> {
	if (flushing || buffer.length === 0) return;
	const token = getToken();
	if (!token) return;
	flushing = true;
	const batch = buffer.splice(0, BATCH_SIZE);
	try {
		const info = await getPlatformInfo();
		const report: ClientTelemetryReport = {
			release: info.appVersion || 'unknown',
			platform: info.platform || 'unknown',
			...(info.osVersion ? { osVersion: info.osVersion } : {}),
			events: batch
		};
		const response = await backendFetch(`${API_BASE_URL}/telemetry/client`, {
			method: 'POST',
			token,
			headers: { 'Content-Type': 'application/json', 'X-Correlation-ID': newCorrelationId() },
			body: JSON.stringify(report)
		});
		if (response.status < 200 || response.status > 299) throw new Error(`status ${response.status}`);
	} catch {
		buffer.unshift(...batch);
		if (buffer.length > BUFFER_LIMIT) buffer.length = BUFFER_LIMIT;
	} finally {
		flushing = false;
	}
}

function currentPath(): string {
	return globalThis.location?.pathname ?? '/';
}

/** Starts the launch measure, long-task observation and the flush triggers; returns the stop function. */
export function startClientTelemetry(): () => void {
	let warm = false;
	try {
		warm = sessionStorage.getItem(PERFORMANCE_SESSION_KEY) === '1';
		sessionStorage.setItem(PERFORMANCE_SESSION_KEY, '1');
	} catch {
		// Without session storage every load counts as cold.
	}
	recordMetric(warm ? 'app_launch_warm_ms' : 'app_launch_cold_ms', performance.now());

	let observer: PerformanceObserver | null = null;
	try {
		// WebKitGTK reports no long tasks: there this observes nothing.
		if (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
			observer = new PerformanceObserver((list) => {
				for (const entry of list.getEntries()) recordMetric('long_task_ms', entry.duration, currentPath());
			});
			observer.observe({ type: 'longtask', buffered: true });
		}
	} catch {
		observer = null;
	}

	const flushWhenHidden = () => {
		if (document.visibilityState === 'hidden') void flushClientTelemetry();
	};
	document.addEventListener('visibilitychange', flushWhenHidden);
	window.addEventListener('pagehide', flushWhenHidden);
	const timer = setInterval(() => void flushClientTelemetry(), FLUSH_INTERVAL_MS);

	return () => {
		observer?.disconnect();
		document.removeEventListener('visibilitychange', flushWhenHidden);
		window.removeEventListener('pagehide', flushWhenHidden);
		clearInterval(timer);
		void flushClientTelemetry();
	};
}

/** Test seam: the events waiting to be sent. */
export function bufferedEvents(): readonly ClientMetricEvent[] {
	return buffer;
}

/** Test seam: an empty buffer, as at page load. */
export function resetClientTelemetryForTests(): void {
	buffer = [];
	flushing = false;
}

export const clientTelemetry = { startClientTelemetry, recordMetric, flush: flushClientTelemetry };
