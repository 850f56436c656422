// Which failed uploads are given up and when the next attempt falls due: the
// classification table (host and back-end texts, statuses, server waits) and
// the back-off schedule with a fixed clock and a seeded random source.
import { describe, expect, it } from 'vitest';
import { HostRequestError, parseHostError } from '$lib/api/host-request';
import { calculateVideoRetryAt, classifyVideoUploadError } from './upload-errors';

function failure(message: string, status?: number, data?: unknown): Error {
	return Object.assign(new Error(message), status === undefined ? {} : { status }, data === undefined ? {} : { data });
}

/** mulberry32: the same sequence in every run. */
function seeded(seed: number): () => number {
	let a = seed >>> 0;
	return () => {
		a = (a + 0x6d2b79f5) >>> 0;
		let t = a;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}

type Case = [name: string, error: Error, kind: 'permanent' | 'transient', retryAfterMs: number | undefined];

describe('classifyVideoUploadError', () => {
	it.each<Case>([
		['the host: a missing file', failure("Video file not found at '/v/a.mp4'"), 'permanent', undefined],
		['the host: an empty file', failure('Video file is empty (0 bytes): /v/a.mp4'), 'permanent', undefined],
		[
			'the host: a session of another size',
			failure('The server upload session has a different video size.'),
			'permanent',
			undefined
		],
		[
			'the host: a badly described block',
			failure('The server returned an invalid video block 3.'),
			'permanent',
			undefined
		],
		['the host: an unusable upload URL', failure('Invalid direct upload URL: bad scheme'), 'permanent', undefined],
		['the back end: wrong format', failure('Only MP4 videos are accepted'), 'permanent', undefined],
		['the back end: too large', failure('The file is too large'), 'permanent', undefined],
		['the back end: too large (short)', failure('File too large'), 'permanent', undefined],
		['the back end: no horse', failure('Horse not found'), 'permanent', undefined],
		['the back end: another video', failure('A different video was registered'), 'permanent', undefined],
		['the back end: closed', failure('The analysis can no longer accept uploads'), 'permanent', undefined],
		['the back end: cancelled, any case', failure('UPLOAD Session Was Cancelled', 503), 'permanent', undefined],
		['the back end: too late', failure('The session can no longer be completed'), 'permanent', undefined],
		...[400, 403, 404, 413, 422].map((s): Case => [`status ${s}`, failure('whatever', s), 'permanent', undefined]),
		['409 without a wait', failure('conflict', 409), 'transient', 60_000],
		['401 asking for 30 s', failure('auth', 401, { retryAfterSeconds: 30 }), 'transient', 60_000],
		['503 with the snake-case wait', failure('busy', 503, { retry_after_seconds: 90 }), 'transient', 90_000],
		[
			'a wait of 200,000 s is cut to a day',
			failure('busy', 429, { retryAfterSeconds: 200_000 }),
			'transient',
			86_400_000
		],
		['a negative wait', failure('busy', 503, { retryAfterSeconds: -5 }), 'transient', 0],
		['a wait that is no number', failure('busy', 503, { retryAfterSeconds: 'soon' }), 'transient', 0],
		['429 without a wait', failure('slow down', 429), 'transient', 0],
		['a transport failure', failure('Could not create resumable upload: Connection refused'), 'transient', 0],
		[
			'a block refused by blob storage (HTTP 403) is retried with a new session',
			failure(
				'Failed to upload video block 2: blob storage refused the block (HTTP 403); the upload will be tried again with a new upload session: x'
			),
			'transient',
			0
		]
	])('%s', (_name, error, kind, retryAfterMs) => {
		const verdict = classifyVideoUploadError(error);
		expect(verdict.kind).toBe(kind);
		expect(verdict.message).toBe(error.message);
		if (kind === 'transient') expect(verdict).toMatchObject({ retryAfterMs });
		else expect(verdict).not.toHaveProperty('retryAfterMs');
	});

	it('reads errors that are no error objects by their text, and a missing one as unknown', () => {
		expect(classifyVideoUploadError('Video file is empty (0 bytes): /x')).toEqual({
			kind: 'permanent',
			message: 'Video file is empty (0 bytes): /x'
		});
		expect(classifyVideoUploadError(undefined)).toEqual({
			kind: 'transient',
			message: 'Unknown upload error',
			retryAfterMs: 0
		});
		expect(classifyVideoUploadError({ message: 'offline' })).toEqual({
			kind: 'transient',
			message: 'offline',
			retryAfterMs: 0
		});
	});

	// The page's reading of a host text keeps only what follows the first colon,
	// which loses the phrase of these three host failures.
	it.each([
		"Video file not found at '/data/offline-data/videos/vq_1_a.mp4': No such file or directory",
		'Video file is empty (0 bytes): /data/offline-data/videos/vq_1_a.mp4',
		'Invalid direct upload URL: unsupported URL scheme `ftp`'
	])('gives up on the host text %s as it reaches the queue', (text) => {
		const error = parseHostError(text);
		expect(error).toBeInstanceOf(HostRequestError);
		expect(error.message).not.toBe(text);
		expect(classifyVideoUploadError(error)).toEqual({ kind: 'permanent', message: error.message });
	});
});

describe('calculateVideoRetryAt', () => {
	const T = 1_700_000_000_000;

	it.each([
		[0, 15_000],
		[1, 15_000],
		[2, 30_000],
		[3, 60_000],
		[4, 120_000],
		[5, 240_000],
		[6, 480_000],
		[7, 960_000],
		[8, 1_800_000],
		[40, 1_800_000]
	])('after %i failures waits the base %i ms within ±20 %%', (retries, base) => {
		expect(calculateVideoRetryAt(retries, T, 0, () => 0)).toBe(T + base * 0.8);
		expect(calculateVideoRetryAt(retries, T, 0, () => 0.5)).toBe(T + base);
		const random = seeded(retries + 7);
		for (let i = 0; i < 200; i++) {
			const delay = calculateVideoRetryAt(retries, T, 0, random) - T;
			expect(delay).toBeGreaterThanOrEqual(base * 0.8);
			expect(delay).toBeLessThanOrEqual(base * 1.2);
			expect(Number.isInteger(delay)).toBe(true);
		}
	});

	it('never waits less than the least wait asked for', () => {
		expect(calculateVideoRetryAt(1, T, 60_000, () => 0.99)).toBe(T + 60_000);
		expect(calculateVideoRetryAt(1, T, 120_000, seeded(1))).toBe(T + 120_000);
		expect(calculateVideoRetryAt(1, T, 86_400_000, () => 0.5)).toBe(T + 86_400_000);
		// A wait shorter than the schedule does not shorten it.
		expect(calculateVideoRetryAt(3, T, 1_000, () => 0.5)).toBe(T + 60_000);
	});
});
