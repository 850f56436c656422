// The chart components of each result tab, loaded the first time the tab opens
// so that the page starts with the general tab's only.
import type { Component } from 'svelte';
import { toast } from 'svelte-sonner';
import { t } from '$lib/i18n';
import { ResultTabsState } from '$lib/results/tab-state.svelte';
import type { TabLoaders } from '$lib/results/tabs';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Components = Record<string, Component<any>>;

const pick = async (modules: Promise<{ default: Component<never> }>[], names: string[]): Promise<Components> => {
	const loaded = await Promise.all(modules);
	return Object.fromEntries(names.map((n, i) => [n, loaded[i]!.default])) as Components;
};
export const resultTabLoaders: TabLoaders<Components> = {
	general: () =>
		pick(
			[
				import('$lib/components/charts/HorseLegDiagram.svelte'),
				import('$lib/components/charts/PassRepeater.svelte'),
				import('$lib/components/charts/BodyPartsChart.svelte')
			],
			['HorseLegDiagram', 'PassRepeater', 'BodyPartsChart']
		),
	'head-bobbing': () =>
		pick(
			[
				import('$lib/components/charts/HorseLegDiagram.svelte'),
				import('$lib/components/charts/PassRepeater.svelte'),
				import('$lib/components/charts/HeadBobbingChart.svelte'),
				import('$lib/components/charts/CroupBobbingChart.svelte'),
				import('$lib/components/charts/VerticalSymmetryCard.svelte'),
				import('$lib/components/charts/HeadWitherSummary.svelte'),
				import('$lib/components/charts/HeadWitherAngleChart.svelte')
			],
			[
				'HorseLegDiagram',
				'PassRepeater',
				'HeadBobbingChart',
				'CroupBobbingChart',
				'VerticalSymmetryCard',
				'HeadWitherSummary',
				'HeadWitherAngleChart'
			]
		),
	'leg-angles': () =>
		pick(
			[
				import('$lib/components/charts/HorseLegDiagram.svelte'),
				import('$lib/components/charts/LegReachCard.svelte'),
				import('$lib/components/charts/AngleMeanComparison.svelte'),
				import('$lib/components/charts/AnglesTab.svelte')
			],
			['HorseLegDiagram', 'LegReachCard', 'AngleMeanComparison', 'AnglesTab']
		),
	'angles-per-time': () =>
		pick(
			[
				import('$lib/components/charts/HorseLegDiagram.svelte'),
				import('$lib/components/charts/PassRepeater.svelte'),
				import('$lib/components/charts/AnglesPerTimeChart.svelte'),
				import('$lib/components/charts/BackCurveChart.svelte'),
				import('$lib/components/charts/JointSymmetryCard.svelte'),
				import('$lib/components/charts/HeadNoseAngleChart.svelte')
			],
			[
				'HorseLegDiagram',
				'PassRepeater',
				'AnglesPerTimeChart',
				'BackCurveChart',
				'JointSymmetryCard',
				'HeadNoseAngleChart'
			]
		)
};

export function createResultTabsState(loaders: TabLoaders<Components> = resultTabLoaders): ResultTabsState<Components> {
	return new ResultTabsState<Components>(loaders, (tab, error) => {
		console.error(`Failed to load analysis tab '${tab}'`, error);
		toast.error(t('errors.generic'));
	});
}
