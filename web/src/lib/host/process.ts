// Restarting or ending the application, through the host's "process" plugin.
// The call settles before the application goes down.
import { invoke } from './core';

export async function relaunch(): Promise<void> {
	await invoke('plugin:process|restart');
}
