// The shared-analysis viewer's address rules and the table of joint motion.
import { formatDecimal } from '$lib/utils/locale-format';
import { assessJoints, JOINTS, METRICS, type JointMetricName, type JointName } from '$lib/insights';

const TOKEN = /^[0-9a-f]{64}$/i;
const SHARE_ID = /^[0-9a-f-]{36}$/i;

export const isShareToken = (value: string | null | undefined): value is string => !!value && TOKEN.test(value);
export const isReceivedShareId = (value: string | null | undefined): value is string => !!value && SHARE_ID.test(value);

export interface ShareParams {
	/** A valid token, else null. */
	token: string | null;
	/** A valid received-share identifier, else null. */
	share: string | null;
}

/** The token of the fragment (read like a query string) wins over the query's; either must be 64 hex digits. */
export function shareParams(url: URL): ShareParams {
	const fragment = new URLSearchParams(url.hash.replace(/^#/, ''));
	const token = fragment.has('token') ? fragment.get('token') : url.searchParams.get('token');
	const share = url.searchParams.get('share');
	return { token: isShareToken(token) ? token : null, share: isReceivedShareId(share) ? share : null };
}

export type ShareRequest = { kind: 'share'; id: string } | { kind: 'token'; token: string } | null;

/** What to ask the back end for: a received share needs a session; nothing for bad parameters. */
export function shareRequest(params: ShareParams, signedIn: boolean): ShareRequest {
	if (params.share && signedIn) return { kind: 'share', id: params.share };
	if (params.token) return { kind: 'token', token: params.token };
	return null;
}

/** The analysis record's fields over the result document's. */
export function sharedDocument(
	view: { analysis?: unknown; resultData?: unknown } | null
): Record<string, unknown> | null {
	if (!view) return null;
	const obj = (v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
	if (!view.analysis && !view.resultData) return null;
	return { ...obj(view.resultData), ...obj(view.analysis) };
}

export const JOINT_LABEL_KEYS: Record<JointName, string> = {
	Shoulder: 'shoulder',
	Elbow: 'elbow',
	Carpus: 'carpus',
	FrontFetlock: 'fetlockFront',
	Hip: 'hip',
	Stifle: 'stifle',
	Hock: 'hock',
	HindFetlock: 'fetlockHind'
};

export const jointLabelKey = (joint: JointName) => `analysisComponents.anglesPerTime.labels.${JOINT_LABEL_KEYS[joint]}`;
export const metricLabelKey = (metric: JointMetricName) => `analysisComponents.jointAnglesSimplified.metrics.${metric}`;

export interface JointMotionRow {
	joint: JointName;
	metric: JointMetricName;
	left: string;
	right: string;
	difference: string;
}

const degrees = (n: number, language: string | null) => `${formatDecimal(n, 1, language)}°`;

/** One row per joint and present metric (open, closed, range), the difference without sign. */
export function jointMotionRows(doc: Record<string, unknown> | null, language: string | null): JointMotionRow[] {
	if (!doc) return [];
	const rows: JointMotionRow[] = [];
	const items = assessJoints(doc).items;
	for (const joint of JOINTS) {
		const item = items.find((i) => i.joint === joint);
		if (!item) continue;
		for (const metric of METRICS) {
			const m = item.metrics[metric];
			if (!m) continue;
			rows.push({
				joint,
				metric,
				left: degrees(m.left, language),
				right: degrees(m.right, language),
				difference: degrees(Math.abs(m.diff), language)
			});
		}
	}
	return rows;
}
