export { computeTableLayout, naturalWidth, measurementKey } from './layout';
export type { TableColumn, TableProfile, TableLayout, Measurements, ColumnSet } from './layout';
export { analysesProfile, horsesProfile, documentsProfile, sampleDates } from './profiles';
export type { AnalysesProfileOptions, HorsesProfileOptions, Translate } from './profiles';
export { TableLayoutState } from './layout-state.svelte';
export { default as RowActions } from './RowActions.svelte';
