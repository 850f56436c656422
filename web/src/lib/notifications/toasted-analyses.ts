// The "toasted already" guard that the notification centre and the analysis
// pollers share, so one finished analysis is announced once, not twice.
const TOAST_MEMORY_MS = 300000;

const announced = new Map<string, number>();

/** True the first time a finished analysis is announced within five minutes. */
export function shouldToastAnalysis(analysisId: string): boolean {
	const now = Date.now();
	for (const [id, at] of announced) if (now - at > TOAST_MEMORY_MS) announced.delete(id);
	if (!analysisId) return true;
	if (announced.has(analysisId)) return false;
	announced.set(analysisId, now);
	return true;
}
