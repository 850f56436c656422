// A counter any screen may increment to ask the open pages to reload their data.
import { writable } from 'svelte/store';

export const refreshTrigger = writable(0);
