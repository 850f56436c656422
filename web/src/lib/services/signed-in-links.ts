// What the home, settings and badges screens need of the signed-in frame: the
// preferences file, the guide tour and the notification centre. Until those
// modules are part of the page, small stand-ins with the same names serve here;
// then this file becomes:
//
//   export { appPreferences, guideTourStore } from '$lib/preferences';
//   export { notificationStore } from '$lib/notifications';
import { toast } from 'svelte-sonner';
import { mkdir, writeTextFile } from '$lib/host/fs';
import { appDataDir } from '$lib/host/path';

export const appPreferences = {
	/** Writes the defaults back; errors are logged. */
	async reset(): Promise<void> {
		try {
			const folder = await appDataDir();
			await mkdir(folder, { recursive: true });
			await writeTextFile(`${folder}/app-preferences.json`, JSON.stringify({ hasSeenGuide: false, hasSeenVideoGuide: false }, null, 2));
		} catch (error) {
			console.error('Failed to reset preferences:', error);
		}
	}
};

export const guideTourStore = {
	open(): void {
		console.info('The guide tour is not part of this page yet.');
	}
};

export const notificationStore = {
	addSuccess(title: string, message: string): void {
		toast.success(title, { description: message });
	}
};
