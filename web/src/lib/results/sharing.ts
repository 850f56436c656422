// Share links of analyses: the user's language goes into links to the product
// website, and a link goes out through Web Share where the web view has it,
// else through the clipboard.
import { currentLanguage } from '$lib/i18n';
import { WEBSITE_HOST } from '$lib/settings/website';

/** "/de" before the path of a website link, unless English or already there. */
export function localizeShareUrl(url: string, language = currentLanguage.current, websiteHost = WEBSITE_HOST): string {
	if (!language || language === 'en') return url;
	let parsed: URL;
	try {
		parsed = new URL(url);
	} catch {
		return url;
	}
	const host = parsed.hostname.toLowerCase();
	const site = websiteHost.toLowerCase().replace(/^www\./, '');
	if (host !== site && !host.endsWith(`.${site}`)) return url;
	const first = parsed.pathname.split('/')[1] ?? '';
	if (first === language) return url;
	parsed.pathname = parsed.pathname === '/' ? `/${language}` : `/${language}${parsed.pathname}`;
	return parsed.toString();
}

export type ShareOutcome = 'shared' | 'copied' | 'cancelled';

export interface ShareTargets {
	share?: (data: { title: string; text: string; url: string }) => Promise<void>;
	writeText: (text: string) => Promise<void>;
}

function pageTargets(): ShareTargets {
	const nav = globalThis.navigator;
	return {
		share: typeof nav?.share === 'function' ? (data) => nav.share(data) : undefined,
		writeText: async (text) => {
			if (!nav?.clipboard?.writeText) throw new Error('Clipboard unavailable');
			await nav.clipboard.writeText(text);
		}
	};
}

export async function shareAnalysisText(
	title: string,
	text: string,
	url: string,
	targets: ShareTargets = pageTargets()
): Promise<ShareOutcome> {
	const link = localizeShareUrl(url);
	if (targets.share) {
		try {
			await targets.share({ title, text, url: link });
			return 'shared';
		} catch (error) {
			if ((error as { name?: string } | null)?.name === 'AbortError') return 'cancelled';
			throw error;
		}
	}
	await targets.writeText(`${text}\n${link}`);
	return 'copied';
}

export async function copyShareLink(url: string, targets: ShareTargets = pageTargets()): Promise<void> {
	await targets.writeText(localizeShareUrl(url));
}

/** First and last name, else "@" and the username. */
export function personName(first: unknown, last: unknown, username: unknown): string {
	const name = [first ?? '', last ?? ''].join(' ').trim();
	return name || `@${username ?? ''}`;
}
