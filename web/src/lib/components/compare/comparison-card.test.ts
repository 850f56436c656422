import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ComparisonInsightsCard from './ComparisonInsightsCard.svelte';
import type { ComparisonSummary } from '$lib/insights/comparison';

let instance: Record<string, unknown> | null = null;
afterEach(() => {
	if (instance) unmount(instance);
	document.body.replaceChildren();
});

it('shows the trend, the areas with their lines and the disclaimer', () => {
	const comparison: ComparisonSummary = {
		trend: 'improved',
		headline: { key: 'compare.insights.headline.improved', params: { name: 'Stella', date: '1 Mar' } },
		areas: [
			{
				area: 'headBobbing',
				trend: 'improved',
				lines: [
					{
						key: 'compare.insights.finding.resolved',
						params: {
							subject: { key: 'compare.insights.subjects.head' },
							leg: { key: 'analysisDetails.insights.legs.leftFront' }
						},
						severity: 'none'
					}
				]
			}
		],
		nextSteps: [{ key: 'compare.insights.nextSteps.confirm' }],
		notes: []
	};
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(ComparisonInsightsCard, { target, props: { comparison, pairLabel: '1 Mar → 2 Apr' } });
	flushSync();
	const text = target.textContent!;
	expect(text).toContain('What changed · 1 Mar → 2 Apr');
	expect(target.querySelector('[data-testid="comparison-headline"]')!.textContent).toBe(
		'Compared with the analysis of 1 Mar, Stella shows signs of improvement.'
	);
	expect(text).toContain('Head movement: the difference on the left front leg is no longer significant.');
	expect(target.querySelectorAll('[data-trend="improved"]')).toHaveLength(2);
	expect(text).toContain('Keep scanning on the same ground');
});
