// The result tabs' state, owned by the result page so that a reload of its
// data keeps the active tab, the loaded tabs and the panel's height.
import { TabSwitcher, type ResultTab, type TabLoaders } from './tabs';

export class ResultTabsState<T> {
	active = $state<ResultTab | ''>('');
	pending = $state<ResultTab | null>(null);
	loaded = $state<Partial<Record<ResultTab, T>>>({});
	minHeight = $state(0);
	/** Where the panel's top edge is, for the height it keeps. */
	panelTop: () => number = () => 0;
	readonly switcher: TabSwitcher<T>;

	constructor(loaders: TabLoaders<T>, onFailure: (tab: ResultTab, error: unknown) => void) {
		this.switcher = new TabSwitcher<T>(loaders, {
			activate: (tab, components) => {
				this.loaded[tab] = components;
				this.minHeight = Math.max(0, Math.ceil(window.innerHeight - this.panelTop()));
				this.active = tab;
			},
			pending: (tab) => {
				this.pending = tab;
			},
			failed: onFailure
		});
	}

	switchTo(tab: ResultTab): Promise<void> {
		return this.switcher.switchTo(tab);
	}
}
