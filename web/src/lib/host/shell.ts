// The launcher's `open`: web, mail and phone addresses with the system's
// handler ("Not allowed to open url <address>" for anything else). Running
// programs is not available to the page.
import { invoke } from './core';

export async function open(address: string): Promise<void> {
	await invoke('plugin:shell|open', { path: address });
}
