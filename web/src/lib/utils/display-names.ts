// The words a screen shows for a gait or a walking direction the back end
// sends as a code ("walk", "right_to_left"): the catalogue's own display texts,
// never the code itself.
type Translate = (key: string) => string;

const GAITS = new Set(['walk', 'trot', 'canter', 'gallop', 'unknown']);

export function gaitName(gait: unknown, t: Translate): string {
	const code = typeof gait === 'string' ? gait.trim().toLowerCase() : '';
	if (!code) return '';
	return t(`analyses.gaits.${GAITS.has(code) ? code : 'unknown'}`);
}

export function directionName(direction: unknown, t: Translate): string {
	const code = typeof direction === 'string' ? direction.trim().toLowerCase() : '';
	if (code === 'left_to_right') return t('charts.passes.leftToRight');
	if (code === 'right_to_left') return t('charts.passes.rightToLeft');
	return code ? t('analyses.gaits.unknown') : '';
}
