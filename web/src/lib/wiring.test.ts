// The page's composition root: before it runs every contract refuses to be
// used (nothing acts as if a part were there), and afterwards each one reaches
// the part the app runs with.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostDouble } from '$lib/host/testing';

beforeEach(() => {
	vi.resetModules();
	installHostDouble().mockFallback(() => null);
});

async function contracts() {
	return {
		session: (await import('$lib/api/session-access')).sessionAccess,
		videoQueue: (await import('$lib/services/upload-queue-contract')).videoQueue,
		keptVideos: (await import('$lib/analysis/kept-videos-source')).keptVideosSource,
		busyActions: (await import('$lib/analysis/busy-dialog.svelte')).analysisBusyActions,
		frame: (await import('$lib/components/layout/frame-services')).frameServices,
		documentDialog: (await import('$lib/components/dialogs/document-upload-dialog.svelte')).documentDialogServices
	};
}

describe('wirePage', () => {
	it.each([
		['session', 'The API client is not joined to the session yet.'],
		['videoQueue', 'The upload queue is not joined to the page yet.'],
		['keptVideos', 'The kept videos are not joined to the page yet.'],
		['busyActions', 'The analysis busy dialog is not joined to the analysis flow yet.'],
		['frame', 'The frame services are not joined to the page yet.'],
		['documentDialog', 'The document dialog is not joined to the documents service yet.']
	] as const)('before it runs, the %s contract fails with "%s"', async (name, text) => {
		expect((await contracts())[name]).toThrow(text);
	});

	it('joins each contract to the part the app runs with, once', async () => {
		const { wirePage } = await import('./wiring');
		wirePage();
		wirePage();
		const c = await contracts();
		expect(c.session()).toBe((await import('$lib/services/session/session')).sessionAccessOfPage);
		expect(c.videoQueue()).toBe((await import('$lib/upload/video-queue')).videoQueue);
		expect(c.keptVideos()).toBe((await import('$lib/upload/kept-videos')).keptVideos);
		const busy = await import('$lib/analysis/busy');
		expect(c.busyActions()).toEqual({ trySendingNow: busy.trySendingNow, deleteUnsent: busy.deleteUnsent });
		expect(c.frame().checkCanStartNewAnalysis).toBe(busy.checkCanStartNewAnalysis);
		const { analysisStore } = await import('$lib/analysis/analysis-store.svelte');
		analysisStore.setAnalyzing(true);
		expect(c.frame().analyzing()).toBe(true);
		analysisStore.setAnalyzing(false);
		expect(c.documentDialog().uploadHorseDocument).toBe((await import('$lib/services/documents')).uploadHorseDocument);
		// Every reset step reaches its store (this bare host lets some of them fail on their own).
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		await (await import('$lib/account/account-stores')).clearAccountStores('test');
		expect(error.mock.calls.map((call) => String(call[1])).filter((e) => /not joined|undefined/.test(e))).toEqual([]);
	});
});
