// The shared-analysis viewer: which address loads what (and what sends
// nothing), the record over the document, the joint-motion rows, and the
// page itself in jsdom with the share service replaced.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeGaitResult } from '../../../../../tools/gen_gait_result.mjs';

const location = vi.hoisted(() => ({ url: new URL('app://localhost/shared-analysis') }));
vi.mock('$app/state', () => ({
	page: {
		get url() {
			return location.url;
		}
	}
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const shares = vi.hoisted(() => ({
	openSharedAnalysis: vi.fn(),
	getReceivedShare: vi.fn(),
	removeReceivedShare: vi.fn(),
	listReceivedShares: vi.fn()
}));
vi.mock('$lib/services/analysis-shares', () => ({ analysisSharesApi: shares }));

import SharedAnalysisViewer from './SharedAnalysisViewer.svelte';
import { jointMotionRows, shareParams, shareRequest, sharedDocument } from './shared-viewer';
import { signInAs } from '../../../../tests/signed-in';

const TOKEN = '0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789';
const SHARE = '3f2b8c1e-1a2b-4c3d-8e9f-0a1b2c3d4e5f';
const at = (address: string) => new URL(`app://localhost/shared-analysis${address}`);

describe('what an address asks for', () => {
	it.each([
		['#token=' + TOKEN, false, { kind: 'token', token: TOKEN }],
		['?token=' + TOKEN.toLowerCase(), false, { kind: 'token', token: TOKEN.toLowerCase() }],
		['#token=' + TOKEN.slice(1), false, null],
		['#token=' + TOKEN.slice(1) + 'g', false, null],
		['?token=' + TOKEN + '0', false, null],
		[`?token=${'1'.repeat(64)}#token=${TOKEN}`, false, { kind: 'token', token: TOKEN }],
		[`?token=${TOKEN}#token=nope`, false, null],
		['?share=' + SHARE, false, null],
		['?share=' + SHARE, true, { kind: 'share', id: SHARE }],
		[`?share=${SHARE}&token=${TOKEN}`, false, { kind: 'token', token: TOKEN }],
		['?share=../../users/me', true, null],
		['', true, null]
	])('%s (signed in %s) asks for %j', (address, signedIn, request) => {
		expect(shareRequest(shareParams(at(address)), signedIn)).toEqual(request);
	});

	it('the analysis record wins over the result document', () => {
		const doc = sharedDocument({
			analysis: { direction: 'left_to_right', gait: 'walk' },
			resultData: { direction: 'right_to_left', fps: 30 }
		});
		expect(doc).toMatchObject({ direction: 'left_to_right', gait: 'walk', fps: 30 });
	});

	it('joint rows carry one decimal and unsigned differences', () => {
		const rows = jointMotionRows(makeGaitResult(), 'en');
		expect(rows.length).toBeGreaterThan(0);
		for (const r of rows) for (const v of [r.left, r.right, r.difference]) expect(v).toMatch(/^-?\d+\.\d°$/);
		for (const r of rows) expect(r.difference.startsWith('-')).toBe(false);
		expect(jointMotionRows(null, 'en')).toEqual([]);
	});
});

describe('the viewer', () => {
	let component: Record<string, unknown> | null = null;
	beforeEach(() => signInAs(null));
	afterEach(async () => {
		if (component) unmount(component);
		component = null;
		document.body.replaceChildren();
		vi.clearAllMocks();
		await signInAs(null);
	});
	const open = (address: string) => {
		location.url = at(address);
		component = mount(SharedAnalysisViewer, { target: document.body });
		flushSync();
	};
	const text = () => document.body.textContent ?? '';

	it('64 hex digits in the fragment load the analysis; its head and footer show', async () => {
		shares.openSharedAnalysis.mockResolvedValue({
			analysis: {
				createdAt: '2025-03-04T09:30:00Z',
				gait: 'walk',
				direction: 'left_to_right',
				analysisWarning: 'Low light'
			},
			resultData: makeGaitResult(),
			horse: { name: 'Stella' },
			videoUrl: ''
		});
		open('#token=' + TOKEN);
		await vi.waitFor(() => expect(document.querySelector('[data-slot="shared-horse"]')?.textContent).toBe('Stella'));
		expect(shares.openSharedAnalysis.mock.calls).toEqual([[TOKEN]]);
		expect(document.querySelector('[data-slot="shared-line"]')?.textContent).toContain('Walk · Left to right');
		expect(text()).toContain('Low light');
		expect(document.querySelectorAll('[data-joint-row]').length).toBeGreaterThan(0);
		expect(text()).toContain('Sign in to keep it in your analyses.');
		expect(document.head.querySelector('meta[name="robots"]')?.getAttribute('content')).toBe('noindex, nofollow');
		expect(document.head.querySelector('meta[name="referrer"]')?.getAttribute('content')).toBe('no-referrer');
	});

	it.each([
		['63 digits', '#token=' + TOKEN.slice(1)],
		['a letter beyond f', '#token=' + TOKEN.slice(1) + 'g'],
		['a received share while signed out', '?share=' + SHARE]
	])('%s shows the unavailable text without a request', async (_, address) => {
		open(address);
		await vi.waitFor(() => expect(document.querySelector('[data-slot="shared-unavailable"]')).not.toBeNull());
		expect(text()).toContain('This link is unavailable, revoked or expired.');
		expect(shares.openSharedAnalysis).not.toHaveBeenCalled();
		expect(shares.getReceivedShare).not.toHaveBeenCalled();
	});

	it('a failed request ends in the same text; a signed-in received share can be removed from the list', async () => {
		shares.openSharedAnalysis.mockRejectedValue(Object.assign(new Error('API error 404'), { status: 404 }));
		open('?token=' + TOKEN);
		await vi.waitFor(() => expect(document.querySelector('[data-slot="shared-unavailable"]')).not.toBeNull());
		unmount(component!);
		document.body.replaceChildren();

		await signInAs('u1');
		shares.getReceivedShare.mockResolvedValue({
			analysis: { gait: 'trot' },
			resultData: {},
			horse: { name: 'Orion' },
			videoUrl: ''
		});
		open('?share=' + SHARE);
		await vi.waitFor(() => expect(document.querySelector('[data-action="remove-share"]')).not.toBeNull());
		expect(shares.getReceivedShare.mock.calls).toEqual([[SHARE]]);
	});
});
