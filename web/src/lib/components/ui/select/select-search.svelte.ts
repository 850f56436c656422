// The search box that long select lists gain: the query, the items that
// registered with it, and which of them match.
import { getContext, setContext, untrack } from 'svelte';

export const SELECT_SEARCH_CONTEXT = 'select-search';
/** Lists with more items than this get the search box. */
export const SEARCH_THRESHOLD = 3;

/** Trimmed, accents dropped (NFD without U+0300–U+036F), lower case. */
export function normalizeSearchText(text: string): string {
	return text
		.trim()
		.normalize('NFD')
		.replace(/[\u0300-\u036f]/g, '')
		.toLowerCase();
}

/** Whether an item with these texts is shown for the (already normalised) query. */
export function itemMatches(normalizedQuery: string, ...texts: (string | null | undefined)[]): boolean {
	if (!normalizedQuery) return true;
	return normalizeSearchText(texts.filter((t) => t).join(' ')).includes(normalizedQuery);
}

/** Keys that leave the search box and go on to the select. */
export const KEYS_FOR_THE_SELECT = new Set(['Escape', 'ArrowDown', 'ArrowUp', 'Enter', 'Tab']);

type Visible = () => boolean;

export class SelectSearchState {
	query = $state('');
	#items = $state(new Map<symbol, Visible>());

	readonly normalizedQuery = $derived(normalizeSearchText(this.query));
	readonly count = $derived(this.#items.size);
	readonly visibleCount = $derived([...this.#items.values()].filter((visible) => visible()).length);
	readonly enabled = $derived(this.count > SEARCH_THRESHOLD);

	/** Adds an item; returns the function that removes it. */
	register(visible: Visible): () => void {
		const id = Symbol('select-item');
		// Registering runs inside the item's effect, which must not depend on the list.
		untrack(() => (this.#items = new Map(this.#items).set(id, visible)));
		return () =>
			untrack(() => {
				const next = new Map(this.#items);
				next.delete(id);
				this.#items = next;
			});
	}
}

export function provideSelectSearch(state: SelectSearchState): void {
	setContext(SELECT_SEARCH_CONTEXT, state);
}

/** The search of the enclosing list, or undefined for an item outside one. */
export function useSelectSearch(): SelectSearchState | undefined {
	return getContext<SelectSearchState | undefined>(SELECT_SEARCH_CONTEXT);
}
