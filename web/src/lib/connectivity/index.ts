export * from './health';
export * from './connectivity.svelte';
