// The one object the result page and its cards read: the analysis record and
// its result document merged, with the status the page shows.
import { isNum, isRecord, list, obj, type AnalysisView } from '$lib/insights';
import { formatDate } from '$lib/utils/locale-format';

type Rec = Record<string, unknown>;

/** The status shown: a step count of 0 fails the analysis, fewer than 4 steps warn. */
export function displayedStatus(record: Rec, result: Rec | null): string {
	const s = String(record.status || (result?.status ?? '') || '');
	if (s === 'failed' || s === 'warning') return s;
	if (result && isRecord(result.steps)) {
		const counts = Object.values(result.steps).filter(isNum);
		const sum = counts.reduce((a, b) => a + b, 0);
		if (counts.some((c) => c === 0) || sum === 0) return 'failed';
		if (sum < 4) return 'warning';
	}
	return s || 'completed';
}

/** Leg pictures read `angles`; older documents only have the per-step leg angles. */
export function withAngles(result: Rec): Rec {
	if (result.angles || (!result.frontLegAngles && !result.rearLegAngles)) return result;
	const front = obj(result.frontLegAngles);
	const rear = obj(result.rearLegAngles);
	const steps: Record<string, unknown> = {
		rightfront: front.rightFrontFoot,
		leftfront: front.leftFrontFoot,
		righthind: rear.rightHindFoot,
		lefthind: rear.leftHindFoot
	};
	const pick = (key: 'maxAngle' | 'frame') =>
		Object.fromEntries(
			Object.entries(steps).map(([foot, l]) => [
				foot,
				list<unknown>(l)
					.filter(isRecord)
					.map((s) => s[key])
			])
		);
	return { ...result, angles: pick('maxAngle'), angleFrames: pick('frame') };
}

export function buildAnalysisView(record: Rec, result: Rec | null): AnalysisView {
	const status = displayedStatus(record, result);
	return {
		...record,
		id: record.analysisId,
		...(result ?? {}),
		analysisId: record.analysisId,
		horseId: record.horseId,
		createdAt: record.createdAt,
		direction: record.direction,
		gait: record.gait,
		status,
		analysisWarning: record.analysisWarning || result?.analysisWarning,
		errorMessage: record.errorMessage || result?.errorMessage
	};
}

/** The failure view replaces the result when the analysis failed or a pass has no step. */
export function showsFailureView(view: AnalysisView | null | undefined): boolean {
	if (!view) return false;
	if (view.status === 'failed') return true;
	return isRecord(view.steps) && Object.values(view.steps).some((v) => v === 0);
}

/** The result document is fetched for a completed analysis or one that has a document. */
export const hasResultDocument = (record: Rec) => record.status === 'completed' || !!record.jsonFilePath;

export const videoCacheKey = (analysisId: string, version: number) =>
	version > 0 ? `${analysisId}-v${version}` : analysisId;

/** The recording date in the user's locale, "N/A" without a valid one. */
export function formatRecordingDate(createdAt: unknown, locale?: string): string {
	if (typeof createdAt !== 'string' && typeof createdAt !== 'number') return 'N/A';
	return formatDate(createdAt, 'mediumDateTime', locale ?? null, 'N/A');
}

export interface Crumb {
	label: string;
	href: string;
}

export function resultBreadcrumbs(
	t: (key: string) => string,
	analysisId: string,
	horseQuery: string | null,
	horseName: string | null | undefined,
	dateLabel: string,
	search: string
): Crumb[] {
	const crumbs: Crumb[] = [{ label: t('sidebar.home'), href: '/app' }];
	if (horseQuery) {
		const h = encodeURIComponent(horseQuery);
		crumbs.push(
			{ label: t('sidebar.horses'), href: '/app/horses' },
			{ label: horseName || '...', href: `/app/horses/${h}` },
			{ label: t('sidebar.analyses'), href: `/app/horses/${h}?tab=analyses` }
		);
	} else crumbs.push({ label: t('sidebar.analyses'), href: '/app/analyses' });
	crumbs.push({ label: dateLabel, href: `/app/analyses/${encodeURIComponent(analysisId)}${search}` });
	return crumbs;
}
