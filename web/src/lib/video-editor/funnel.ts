// The editor's funnel events. The analysis funnel's telemetry module is not in
// this code base yet; until it is, events go to the console through this one
// function, which never throws into the editor.
export type FunnelProps = Record<string, string | number | boolean | undefined>;

export function trackAnalysisFunnel(event: string, props: FunnelProps = {}): void {
	try {
		const clean = Object.fromEntries(Object.entries(props).filter(([, v]) => v !== undefined));
		console.info('[Velmora funnel]', event, JSON.stringify(clean));
	} catch {
		// Telemetry never breaks the editor.
	}
}
