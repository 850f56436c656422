import { describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { localizeShareUrl, shareAnalysisText, type ShareTargets } from './sharing';
import { ShareDialogState, type ShareDialogApi } from './share-dialog.svelte';

const SITE = 'www.velmora.app';

describe('localizeShareUrl', () => {
	it.each([
		['en', 'https://www.velmora.app/shared-analysis#t=1', 'https://www.velmora.app/shared-analysis#t=1'],
		['de', 'https://www.velmora.app/a/b?x=1', 'https://www.velmora.app/de/a/b?x=1'],
		['de', 'https://www.velmora.app/', 'https://www.velmora.app/de'],
		['de', 'https://www.velmora.app/de/a', 'https://www.velmora.app/de/a'],
		['de', 'https://velmora.app/a', 'https://velmora.app/de/a'],
		['it', 'https://share.velmora.app/a', 'https://share.velmora.app/it/a'],
		['de', 'https://www.velmora.app/deutsch', 'https://www.velmora.app/de/deutsch'],
		['de', 'https://evilvelmora.app/a', 'https://evilvelmora.app/a'],
		['de', 'https://velmora.app.example.com/a', 'https://velmora.app.example.com/a'],
		['de', 'https://other.example/a', 'https://other.example/a'],
		['de', 'not a url', 'not a url']
	])('%s: %s → %s', (language, url, expected) => {
		expect(localizeShareUrl(url, language, SITE)).toBe(expected);
	});
});

describe('shareAnalysisText', () => {
	it('without Web Share, puts the invitation and the link on two lines in the clipboard', async () => {
		const writeText = vi.fn(async () => {});
		expect(await shareAnalysisText('Shared analysis', 'See it.', 'https://other.example/s', { writeText })).toBe(
			'copied'
		);
		expect(writeText).toHaveBeenCalledWith('See it.\nhttps://other.example/s');
	});

	it.each([
		['a completed share', async () => {}, 'shared'],
		[
			'a dismissed sheet',
			async () => Promise.reject(Object.assign(new Error('no'), { name: 'AbortError' })),
			'cancelled'
		]
	])('with Web Share, %s', async (_, share, outcome) => {
		const writeText = vi.fn(async () => {});
		expect(await shareAnalysisText('t', 'x', 'https://o.example/', { share, writeText })).toBe(outcome);
		expect(writeText).not.toHaveBeenCalled();
	});

	it('throws any other sharing failure', async () => {
		const targets: ShareTargets = { share: async () => Promise.reject(new Error('denied')), writeText: async () => {} };
		await expect(shareAnalysisText('t', 'x', 'https://o.example/', targets)).rejects.toThrow('denied');
	});
});

describe('the share dialog', () => {
	function setup(over: Partial<ShareDialogApi> = {}) {
		const api: ShareDialogApi = {
			createAnalysisShare: vi.fn(async () => ({
				shareId: 's-new',
				url: 'https://o.example/s',
				expiresAt: '2027-01-01T00:00:00Z'
			})),
			listAnalysisShares: vi.fn(async () => [
				{ shareId: 's-old', analysisId: 'a1', horseName: '', analysisDate: '', createdAt: '', expiresAt: '' },
				{ shareId: 's-other', analysisId: 'a2', horseName: '', analysisDate: '', createdAt: '', expiresAt: '' }
			]),
			revokeAnalysisShare: vi.fn(async () => ({})),
			getShareViewers: vi.fn(async () => ({ viewers: [{ userId: 'u9', username: 'bo' }], anonymousViews: 2 })),
			horseShares: vi.fn(async () => []),
			...over
		};
		const notices: string[] = [];
		const writeText = vi.fn(async () => {});
		const state = new ShareDialogState('a1', 'h1', (n) => notices.push(n), api, { writeText });
		return { api, notices, writeText, state };
	}

	it('creates one link for a double press and shares the same url again', async () => {
		const { api, state, writeText, notices } = setup();
		await Promise.all([
			state.createAndShare({ title: 't', text: 'x' }),
			state.createAndShare({ title: 't', text: 'x' })
		]);
		await state.createAndShare({ title: 't', text: 'x' });
		expect(api.createAnalysisShare).toHaveBeenCalledTimes(1);
		expect(writeText).toHaveBeenCalledTimes(2);
		expect(writeText).toHaveBeenLastCalledWith('x\nhttps://o.example/s');
		expect(state.links.map((l) => l.shareId)).toEqual(['s-new']);
		expect(notices).toEqual(['copied', 'copied']);
	});

	it("keeps only this analysis's links and drops a viewers answer that arrives after closing", async () => {
		let answer!: (v: unknown) => void;
		const { state } = setup({
			getShareViewers: vi.fn(() => new Promise((r) => (answer = r as (v: unknown) => void))) as never
		});
		state.opened();
		await vi.waitFor(() => expect(state.listsLoading).toBe(false));
		expect(state.links.map((l) => l.shareId)).toEqual(['s-old']);
		state.closed();
		answer({ viewers: [{ userId: 'late' }], anonymousViews: 5 });
		await Promise.resolve();
		flushSync();
		expect(state.viewers).toEqual([]);
		expect(state.anonymousViews).toBe(0);
	});

	it('revoking the only link clears the viewers without asking again', async () => {
		const { api, state, notices } = setup();
		await state.loadLists();
		await state.loadViewers();
		expect(state.anonymousViews).toBe(2);
		await state.revoke('s-old', true);
		expect(state.links).toEqual([]);
		expect(state.viewers).toEqual([]);
		expect(state.anonymousViews).toBe(0);
		expect(api.getShareViewers).toHaveBeenCalledTimes(1);
		expect(notices).toEqual(['revoked']);
	});

	it('reports a failed creation once and stays usable', async () => {
		const { state, notices } = setup({ createAnalysisShare: vi.fn(async () => Promise.reject(new Error('500'))) });
		expect(await state.createAndShare({ title: 't', text: 'x' })).toBeNull();
		expect(state.creating).toBe(false);
		expect(notices).toEqual(['failed']);
	});
});
