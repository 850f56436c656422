// State of one share dialog: its analysis's active links, who can see the
// analysis, and the one link this dialog made.
import { analysisSharesApi } from '$lib/services/analysis-shares';
import { getHorseShares, type HorseShare } from '$lib/services/horses';
import { copyShareLink, shareAnalysisText, type ShareOutcome, type ShareTargets } from './sharing';

export interface ShareLink {
	shareId: string;
	url: string;
	expiresAt: string;
}
export interface AnalysisShare {
	shareId: string;
	analysisId: string;
	horseName: string;
	analysisDate: string;
	createdAt: string;
	expiresAt: string;
}
export interface ShareViewer {
	userId: string;
	firstName?: string;
	lastName?: string;
	username?: string;
	lastViewedAt?: string;
}

export interface ShareDialogApi {
	createAnalysisShare(analysisId: string): Promise<ShareLink>;
	listAnalysisShares(): Promise<AnalysisShare[]>;
	revokeAnalysisShare(shareId: string): Promise<unknown>;
	getShareViewers(analysisId: string): Promise<{ viewers?: ShareViewer[]; anonymousViews?: number }>;
	horseShares(horseId: string): Promise<HorseShare[]>;
}

export const defaultShareDialogApi: ShareDialogApi = {
	createAnalysisShare: (id) => analysisSharesApi.createAnalysisShare(id) as Promise<ShareLink>,
	listAnalysisShares: () => analysisSharesApi.listAnalysisShares() as Promise<AnalysisShare[]>,
	revokeAnalysisShare: (id) => analysisSharesApi.revokeAnalysisShare(id),
	getShareViewers: (id) =>
		analysisSharesApi.getShareViewers(id) as Promise<{ viewers?: ShareViewer[]; anonymousViews?: number }>,
	horseShares: (horseId) => getHorseShares(horseId)
};

export interface ShareTexts {
	title: string;
	text: string;
}

export type ShareNotice = 'copied' | 'failed' | 'revoked';

export class ShareDialogState {
	links = $state<AnalysisShare[]>([]);
	horseShares = $state<HorseShare[]>([]);
	viewers = $state<ShareViewer[]>([]);
	anonymousViews = $state(0);
	listsLoading = $state(true);
	viewersLoading = $state(false);
	creating = $state(false);
	revoking = $state<Set<string>>(new Set());
	newLink = $state<ShareLink | null>(null);
	#listsLoaded = false;
	#viewerRequest = 0;

	constructor(
		readonly analysisId: string,
		readonly horseId: string,
		readonly notify: (notice: ShareNotice) => void,
		readonly api: ShareDialogApi = defaultShareDialogApi,
		readonly targets?: ShareTargets
	) {}

	async loadLists(): Promise<void> {
		if (this.#listsLoaded) return;
		this.#listsLoaded = true;
		const [links, shares] = await Promise.allSettled([
			this.api.listAnalysisShares(),
			this.api.horseShares(this.horseId)
		]);
		if (links.status === 'fulfilled' && Array.isArray(links.value))
			this.links = links.value.filter((l) => l?.analysisId === this.analysisId);
		if (shares.status === 'fulfilled' && Array.isArray(shares.value)) this.horseShares = shares.value;
		this.listsLoading = false;
	}

	async loadViewers(): Promise<void> {
		const mine = ++this.#viewerRequest;
		this.viewers = [];
		this.anonymousViews = 0;
		this.viewersLoading = true;
		try {
			const answer = await this.api.getShareViewers(this.analysisId);
			if (mine !== this.#viewerRequest) return;
			this.viewers = Array.isArray(answer?.viewers) ? answer.viewers : [];
			this.anonymousViews = typeof answer?.anonymousViews === 'number' ? answer.anonymousViews : 0;
		} catch {
			// nothing to show then
		} finally {
			if (mine === this.#viewerRequest) this.viewersLoading = false;
		}
	}

	opened(): void {
		void this.loadLists();
		void this.loadViewers();
	}

	/** A late viewers answer is dropped once the dialog has closed. */
	closed(): void {
		this.#viewerRequest++;
		this.viewersLoading = false;
	}

	async createAndShare(texts: ShareTexts): Promise<ShareOutcome | null> {
		if (this.creating) return null;
		this.creating = true;
		try {
			if (!this.newLink) {
				const link = await this.api.createAnalysisShare(this.analysisId);
				this.newLink = link;
				this.links = [
					{
						shareId: link.shareId,
						expiresAt: link.expiresAt,
						analysisId: this.analysisId,
						horseName: '',
						analysisDate: '',
						createdAt: new Date().toISOString()
					},
					...this.links
				];
			}
			const outcome = await shareAnalysisText(texts.title, texts.text, this.newLink.url, this.targets);
			if (outcome === 'copied') this.notify('copied');
			return outcome;
		} catch (error) {
			console.warn('Sharing the analysis failed:', error);
			this.notify('failed');
			return null;
		} finally {
			this.creating = false;
		}
	}

	async copy(): Promise<void> {
		if (!this.newLink) return;
		try {
			await copyShareLink(this.newLink.url, this.targets);
			this.notify('copied');
		} catch {
			this.notify('failed');
		}
	}

	async revoke(shareId: string, dialogOpen: boolean): Promise<void> {
		if (this.revoking.has(shareId)) return;
		this.revoking = new Set([...this.revoking, shareId]);
		try {
			await this.api.revokeAnalysisShare(shareId);
			this.links = this.links.filter((l) => l.shareId !== shareId);
			if (this.newLink?.shareId === shareId) this.newLink = null;
			if (dialogOpen && this.links.length > 0) void this.loadViewers();
			else {
				this.#viewerRequest++;
				this.viewers = [];
				this.anonymousViews = 0;
				this.viewersLoading = false;
			}
			this.notify('revoked');
		} catch {
			this.notify('failed');
		} finally {
			const next = new Set(this.revoking);
			next.delete(shareId);
			this.revoking = next;
		}
	}
}
