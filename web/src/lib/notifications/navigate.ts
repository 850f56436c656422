// Opening a notification's target: an absolute web address in the system's
// browser (a new window if the opener fails), anything else inside the page.
import { goto } from '$app/navigation';
import { openUrl } from '$lib/host/opener';

const WEB_ADDRESS = /^https?:\/\//i;

export async function navigateToActionUrl(url: string | null | undefined): Promise<void> {
	if (!url) return;
	if (WEB_ADDRESS.test(url)) {
		try {
			await openUrl(url);
		} catch (error) {
			console.warn('Opening the address with the system opener failed:', error);
			window.open(url, '_blank', 'noopener');
		}
		return;
	}
	await goto(url);
}
