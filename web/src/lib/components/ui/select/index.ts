// The component kit's select with the page's search box for long lists:
//
//   <Select.Root type="single" bind:value>
//     <Select.Trigger>…</Select.Trigger>
//     <SelectContent>{#each options as o}<SelectItem value={o.id} label={o.name} />{/each}</SelectContent>
//   </Select.Root>
export { Select } from 'bits-ui';
export { default as SelectContent } from './SelectContent.svelte';
export { default as SelectItem } from './SelectItem.svelte';
export { normalizeSearchText, itemMatches, SelectSearchState } from './select-search.svelte';
