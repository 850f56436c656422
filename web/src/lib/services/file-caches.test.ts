// The analysis file caches over the real host and the fake back end.
import { reloadPageModules } from '$lib/host/real-host';
import { describe, expect, it, vi } from 'vitest';
import { signInAs, tokenOf } from '../../../tests/signed-in';
import { useRealHostWithBackend } from '../../../tests/real-host-backend';
import { authorizationFor } from '$lib/api/authorized';

const suite = useRealHostWithBackend();
const BLOB = 'http://127.0.0.1:10000';

async function load() {
	await reloadPageModules(suite.host);
	await signInAs('u1');
	vi.spyOn(console, 'info').mockImplementation(() => {});
	return import('./file-caches');
}

describe('analysis file caches', () => {
	it('holds one video Blob: the same key again reads no file, another key drops the first', async () => {
		const { videoCacheService } = await load();
		await suite.fake.script('/c/*', { status: 200, body: 'video-bytes' }, { server: 'blob' });
		const url = (key: string) => async () => `${BLOB}/c/${key}.mp4?sig=x`;
		const first = await videoCacheService.getVideo('a1', url('a1'));
		expect(first?.size).toBe(11);
		const reads = () => suite.host.double.calls.filter((c) => c.cmd === 'plugin:fs|read_file').length;
		const before = reads();
		expect(await videoCacheService.getVideo('a1', url('a1'))).toBe(first);
		expect(reads()).toBe(before);
		await videoCacheService.getVideo('a2', url('a2'));
		expect(videoCacheService.getMemoryStats()).toEqual({ totalSize: 11, totalVideos: 1 });
		expect(await videoCacheService.getStreamUrl('a1')).toMatch(/u1_video-a1\.mp4/);
		expect(await videoCacheService.getVideo('a3', async () => null)).toBeNull();
	});

	it('serves a cached result without asking again, and accepts only a drawable pose overlay', async () => {
		const { analysisResultCacheService } = await load();
		await suite.fake.script('/api/analyses/a1/download/result', {
			status: 200,
			body: { downloadUrl: `${BLOB}/r/a1.json?sig=1` }
		});
		await suite.fake.script('/r/a1.json', { status: 200, body: { findings: [1] } }, { server: 'blob' });
		await suite.fake.script('/api/analyses/a1/pose', { status: 200, body: { downloadUrl: '/files/pose-a1.json' } });
		await suite.fake.script('/files/pose-a1.json', {
			status: 200,
			body: { version: 2, points: [], bodyparts: [], colors: [], width: 1, height: 1 }
		});
		expect(await analysisResultCacheService.getAnalysisResult('a1')).toEqual({ findings: [1] });
		expect(await analysisResultCacheService.getAnalysisResult('a1')).toEqual({ findings: [1] });
		expect(await suite.fake.requests('/api/analyses/a1/download/result')).toHaveLength(1);
		// A relative address is taken against the API origin and fetched with the token.
		expect(await analysisResultCacheService.getPoseOverlay('a1')).toBeNull();
		const [pose] = await suite.fake.requests('/files/pose-a1.json');
		expect(pose!.headers.authorization).toBe(authorizationFor(tokenOf('u1')));
	});
});
