// The gait badge's colour and the finding status of an analysis row.
import type { BadgeVariant } from './Badge.svelte';

const GAIT_COLORS: Record<string, BadgeVariant> = {
	trot: 'yellow',
	walk: 'lime',
	canter: 'emerald',
	gallop: 'red',
	unknown: 'gray'
};

/** The badge of a gait: a listed gait coloured with its catalogue text, anything else outlined as it is. */
export function gaitBadge(gait: string | null | undefined): { variant: BadgeVariant; key: string | null; text: string } {
	const value = gait ?? '';
	const variant = GAIT_COLORS[value];
	return variant ? { variant, key: `analyses.gaits.${value}`, text: value } : { variant: 'outline', key: null, text: value };
}

export type FindingStatus = 'none' | 'watch' | 'detected';

function anomalyCount(anomalies: unknown): number {
	if (typeof anomalies === 'number') return Number.isFinite(anomalies) ? anomalies : 0;
	if (typeof anomalies === 'string') {
		const n = Number.parseInt(anomalies, 10);
		return Number.isNaN(n) ? 0 : n;
	}
	return 0;
}

export function findingStatus(anomalies: unknown, level: unknown): FindingStatus {
	if (level === 'none' || level === 'watch' || level === 'detected') return level;
	return anomalyCount(anomalies) > 0 ? 'detected' : 'none';
}

export const FINDING_TEXT_KEYS: Record<FindingStatus, string> = {
	detected: 'analyses.analysesTable.header.detected',
	watch: 'analysisComponents.watchTag',
	none: 'analyses.analysesTable.header.notDetected'
};
