// The result page's four tabs: their chart components load on first use, and
// overlapping switches resolve to the last one asked for.

export const RESULT_TABS = ['general', 'head-bobbing', 'leg-angles', 'angles-per-time'] as const;
export type ResultTab = (typeof RESULT_TABS)[number];

export type TabLoaders<T> = Record<ResultTab, () => Promise<T>>;

export interface TabSwitchHooks<T> {
	/** The tab's components are there and its switch is still the latest. */
	activate(tab: ResultTab, components: T): void;
	pending(tab: ResultTab | null): void;
	failed(tab: ResultTab, error: unknown): void;
}

export class TabSwitcher<T> {
	readonly #loaders: TabLoaders<T>;
	readonly #hooks: TabSwitchHooks<T>;
	readonly #loaded = new Map<ResultTab, T>();
	readonly #inFlight = new Map<ResultTab, Promise<T>>();
	#sequence = 0;

	constructor(loaders: TabLoaders<T>, hooks: TabSwitchHooks<T>) {
		this.#loaders = loaders;
		this.#hooks = hooks;
	}

	loadedComponents(tab: ResultTab): T | undefined {
		return this.#loaded.get(tab);
	}

	isLoaded(tab: ResultTab): boolean {
		return this.#loaded.has(tab);
	}

	/** One load per tab at a time; a failed load is forgotten, so the next selection tries again. */
	load(tab: ResultTab): Promise<T> {
		const done = this.#loaded.get(tab);
		if (done !== undefined) return Promise.resolve(done);
		const running = this.#inFlight.get(tab);
		if (running) return running;
		const started = this.#loaders[tab]().then(
			(components) => {
				this.#loaded.set(tab, components);
				this.#inFlight.delete(tab);
				return components;
			},
			(error) => {
				this.#inFlight.delete(tab);
				throw error;
			}
		);
		this.#inFlight.set(tab, started);
		return started;
	}

	async switchTo(tab: ResultTab): Promise<void> {
		const mine = ++this.#sequence;
		this.#hooks.pending(tab);
		try {
			const components = await this.load(tab);
			if (mine === this.#sequence) this.#hooks.activate(tab, components);
		} catch (error) {
			if (mine === this.#sequence) this.#hooks.failed(tab, error);
		} finally {
			if (mine === this.#sequence) this.#hooks.pending(null);
		}
	}

	/** Leaving the page: no switch under way completes afterwards. */
	cancel(): void {
		this.#sequence++;
	}
}

/** Colour, diagram code and badge of an area's severity. */
export function areaLook(severity: string | null | undefined): {
	tone: 'grey' | 'red' | 'orange' | 'green';
	code: number;
	badgeKey: string;
} {
	switch (severity) {
		case 'severe':
			return { tone: 'red', code: 2, badgeKey: 'analysisDetails.cardBadge.anomaliesDetected' };
		case 'moderate':
		case 'mild':
			return { tone: 'orange', code: 3, badgeKey: 'analysisDetails.cardBadge.anomaliesDetected' };
		case 'none':
			return { tone: 'green', code: 1, badgeKey: 'analysisDetails.cardBadge.noIssues' };
		default:
			return { tone: 'grey', code: 5, badgeKey: 'analysisDetails.cardBadge.notJudged' };
	}
}

/** The assistant chat about this analysis, with its query in the fixed order. */
export function assistantHref(horseId: string, analysisId: string, topic: string): string {
	const query = new URLSearchParams({ horseId, analysisId, topic, new: '1' });
	return `/app/chat?${query}`;
}

export function compareHref(horseId: string, analysisId: string, gait: unknown): string {
	const base = `/app/horses/${encodeURIComponent(horseId)}?tab=analyses&compare=${encodeURIComponent(analysisId)}`;
	return typeof gait === 'string' && gait ? `${base}&gait=${encodeURIComponent(gait)}` : base;
}

/** The pelvis alert's leg: the catalogue's name when it has one, else "left hind". */
export function hindLegLabel(side: string, t: (key: string) => string): string {
	const key = `analysisDetails.legs.${side}_hind`;
	const text = t(key);
	return text && text !== key ? text : `${side} hind`;
}
