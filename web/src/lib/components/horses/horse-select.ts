// The horse picker's rules: when it is a plain drop-down, how the search
// matches, its pages of fifty, and which remote results are worth listing.

export const PLAIN_LIST_MAX = 12;
export const HORSE_SELECT_PAGE_SIZE = 50;
export const REMOTE_MIN_CHARS = 2;
export const REMOTE_DELAY_MS = 300;

export interface PickableHorse {
	horseId: string;
	name?: string;
}

export interface RemoteHorse extends PickableHorse {
	ownerId?: string;
	ownerLabel?: string;
}

export const isPlainList = (count: number, remote: boolean): boolean => count <= PLAIN_LIST_MAX && !remote;

export const searchKey = (text: string): string => text.trim().toLowerCase();

export function matchingHorses<T extends PickableHorse>(horses: T[], search: string): T[] {
	const key = searchKey(search);
	return key ? horses.filter((h) => (h.name ?? '').toLowerCase().includes(key)) : horses;
}

export const pageCount = (matches: number): number => Math.max(1, Math.ceil(matches / HORSE_SELECT_PAGE_SIZE));

/** The page index kept within the pages there are. */
export const clampPage = (page: number, matches: number): number => Math.min(Math.max(0, page), pageCount(matches) - 1);

export function pageOf<T>(matches: T[], page: number): T[] {
	const at = clampPage(page, matches.length) * HORSE_SELECT_PAGE_SIZE;
	return matches.slice(at, at + HORSE_SELECT_PAGE_SIZE);
}

/** Remote results the caller does not list already. */
export function otherUsersHorses(remote: RemoteHorse[], own: PickableHorse[]): RemoteHorse[] {
	const known = new Set(own.map((h) => h.horseId));
	return remote.filter((h) => !known.has(h.horseId));
}

export type RemoteState = { kind: 'hint' } | { kind: 'loading' } | { kind: 'done'; horses: RemoteHorse[] };

/**
 * The remote search behind the picker: under two characters a hint and no
 * request; from two on, one request 300 ms after the last keystroke, and only
 * the newest answer counts (a failure gives an empty list).
 */
export function remoteSearcher(
	search: (query: string) => Promise<RemoteHorse[]>,
	report: (state: RemoteState) => void
) {
	let timer: ReturnType<typeof setTimeout> | undefined;
	let run = 0;
	return {
		typed(text: string): void {
			clearTimeout(timer);
			run++;
			const query = text.trim();
			if (query.length < REMOTE_MIN_CHARS) {
				report({ kind: 'hint' });
				return;
			}
			const mine = run;
			timer = setTimeout(() => {
				report({ kind: 'loading' });
				search(query)
					.catch(() => [] as RemoteHorse[])
					.then((found) => {
						if (mine === run) report({ kind: 'done', horses: Array.isArray(found) ? found : [] });
					});
			}, REMOTE_DELAY_MS);
		},
		stop(): void {
			clearTimeout(timer);
			run++;
		}
	};
}
