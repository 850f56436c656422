// The failure panel and the queued-uploads panel as a user sees them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

const openUrl = vi.hoisted(() => vi.fn(async () => {}));
const queue = vi.hoisted(() => ({
	items: [] as Record<string, unknown>[],
	listeners: [] as ((i: unknown[]) => void)[]
}));
const discard = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('$lib/host/opener', () => ({ openUrl }));
const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
vi.mock('svelte-sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock('$lib/api/session-link', async (original) => ({
	...(await original<typeof import('$lib/api/session-link')>()),
	getCurrentUserId: () => 'me'
}));
vi.mock('$lib/upload/video-queue', async (original) => ({
	...(await original<typeof import('$lib/upload/video-queue')>()),
	videoQueue: {
		subscribe(listener: (items: unknown[]) => void) {
			queue.listeners.push(listener);
			listener(queue.items);
			return () => {};
		}
	}
}));
vi.mock('$lib/analysis/busy', async (original) => ({
	...(await original<typeof import('$lib/analysis/busy')>()),
	discardUnsentAnalysis: discard
}));

import AnalysisFailurePanel from './AnalysisFailurePanel.svelte';
import QueuedUploadsPanel from './QueuedUploadsPanel.svelte';
import KeptVideosPanel from './KeptVideosPanel.svelte';
import { provideKeptVideos } from '$lib/analysis/kept-videos-source';
import { CONTACT_PAGE_URL } from '$lib/analysis/failure';
import { wireForTests } from '$lib/testing/wiring';

let component: Record<string, unknown> | null = null;
const render = (Component: unknown, props: Record<string, unknown>) => {
	component = mount(Component as never, { target: document.body, props });
	flushSync();
};
const testid = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

beforeEach(() => {
	queue.items = [];
	openUrl.mockClear();
});
afterEach(() => {
	if (component) unmount(component);
	component = null;
	document.body.replaceChildren();
});

describe('AnalysisFailurePanel', () => {
	const resolveReason = (m: string) => `reason of ${m}`;

	it('a video failure: its reason and the six tips, no retry even when allowed', () => {
		render(AnalysisFailurePanel, {
			errorMessage: 'x E_PASS_SINGLE',
			canRetry: true,
			onRetry: vi.fn(),
			onNewVideo: vi.fn(),
			resolveReason
		});
		expect(document.body.textContent).toContain('This video could not be analyzed');
		expect(testid('failure-reason')!.textContent).toContain('reason of x E_PASS_SINGLE');
		expect(testid('failure-tips')!.querySelectorAll('li')).toHaveLength(6);
		expect(testid('retry-same-video')).toBeNull();
		expect(testid('try-new-video')!.className).toContain('bg-primary');
	});

	it('a service failure: the timeout reason, the retry (spinner and disabled while retrying), the outlined new-video button', () => {
		const onRetry = vi.fn();
		render(AnalysisFailurePanel, {
			errorMessage: 'Analysis timed out - took longer than expected',
			canRetry: true,
			onRetry,
			onNewVideo: vi.fn(),
			resolveReason
		});
		expect(document.body.textContent).toContain("The analysis didn't finish because of a problem on our side");
		expect(testid('failure-reason')!.textContent).toContain('The analysis took longer than expected.');
		expect(testid('failure-tips')).toBeNull();
		testid('retry-same-video')!.click();
		expect(onRetry).toHaveBeenCalledOnce();
		expect(testid('try-new-video')!.className).toContain('border');
		unmount(component!);
		render(AnalysisFailurePanel, {
			errorMessage: 'E_GPU_UNAVAILABLE',
			canRetry: true,
			retrying: true,
			onRetry,
			resolveReason
		});
		expect((testid('retry-same-video') as HTMLButtonElement).disabled).toBe(true);
		expect(testid('retry-same-video')!.querySelector('.animate-spin')).not.toBeNull();
		expect(testid('failure-reason')!.textContent).toContain('A temporary problem on our side.');
	});

	it('without onRetry or canRetry no retry; the contact link opens the website in the system browser', () => {
		render(AnalysisFailurePanel, { errorMessage: '', canRetry: false, onRetry: vi.fn(), resolveReason });
		expect(testid('retry-same-video')).toBeNull();
		expect(testid('try-new-video')).toBeNull();
		[...document.querySelectorAll('button')].find((b) => b.textContent!.includes('Write to us'))!.click();
		expect(openUrl).toHaveBeenCalledWith(CONTACT_PAGE_URL);
	});
});

describe('QueuedUploadsPanel', () => {
	const item = (id: string, fields: Record<string, unknown> = {}) => ({
		id,
		ownerUserId: 'me',
		horseId: 'h1',
		horseName: `Horse ${id}`,
		createdAt: Date.parse('2026-06-01T12:00:00Z'),
		status: 'queued',
		...fields
	});

	it('renders nothing without own unsent uploads', () => {
		queue.items = [item('f', { status: 'failed_permanent' }), item('t', { ownerUserId: 'other' })];
		render(QueuedUploadsPanel, {});
		expect(testid('queued-uploads-panel')).toBeNull();
	});

	it('lists the uploads; one being sent says so and cannot be deleted; deleting asks first', async () => {
		queue.items = [item('a'), item('b', { status: 'uploading', createdAt: Date.parse('2026-06-02T12:00:00Z') })];
		render(QueuedUploadsPanel, { analyses: [] });
		const rows = [...document.querySelectorAll<HTMLElement>('[data-queued-upload]')];
		expect(rows.map((r) => r.dataset.queuedUpload)).toEqual(['b', 'a']);
		expect(rows[0]!.textContent).toContain('Sending…');
		expect(rows[1]!.textContent).toContain('Not sent yet');
		expect(rows[0]!.querySelector('button')!.disabled).toBe(true);
		rows[1]!.querySelector('button')!.click();
		flushSync();
		expect(document.body.textContent).toContain('Delete the unsent video?');
		[...document.querySelectorAll<HTMLButtonElement>('[data-testid="queued-delete-dialog"] button')]
			.find((b) => b.textContent!.trim() === 'Delete')!
			.click();
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
		expect(discard).toHaveBeenCalledWith({ item: expect.objectContaining({ id: 'a' }), analyses: [] });
	});
});

describe('KeptVideosPanel', () => {
	afterEach(() => void wireForTests());

	it("lists the horse's kept videos and opens one by its encoded id; nothing without any", () => {
		provideKeptVideos({
			subscribe(listener) {
				listener([
					{ id: 'kv/1', horseId: 'h1', horseName: 'Nova', createdAt: Date.parse('2026-06-01T12:00:00Z') },
					{ id: 'kv2', horseId: 'h2', horseName: 'Orion', createdAt: Date.parse('2026-06-02T12:00:00Z') }
				]);
				return () => {};
			}
		});
		render(KeptVideosPanel, { horseId: 'h1' });
		const rows = [...document.querySelectorAll<HTMLButtonElement>('[data-kept-video]')];
		expect(rows.map((r) => r.dataset.keptVideo)).toEqual(['kv/1']);
		expect(rows[0]!.textContent).toContain('Nova');
		expect(rows[0]!.textContent).toContain('Not sent');
		rows[0]!.click();
		expect(goto).toHaveBeenCalledWith('/app/analyses/kept/kv%2F1');
		unmount(component!);
		render(KeptVideosPanel, { horseId: 'h3' });
		expect(testid('kept-videos-panel')).toBeNull();
	});
});
