// The preferences file and the guide tour over a host double whose files live
// in memory; reads and writes take a little time, so overlapping saves would
// lose a change if they were not run one after another.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostDouble, uninstallHostDouble, type HostDouble } from '$lib/host/testing';
import { appPreferences } from './app-preferences';
import { FIRST_LAUNCH_KEY, guideTourStore } from './guide-tour.svelte';

const FOLDER = '/home/u/.local/share/com.ostrand.velmora';
const FILE = `${FOLDER}/app-preferences.json`;
let files: Map<string, string>;
let host: HostDouble;
let failWrites = false;

const pause = () => new Promise((r) => setTimeout(r, 5));

beforeEach(() => {
	files = new Map();
	failWrites = false;
	localStorage.clear();
	host = installHostDouble();
	host.mockCommand('plugin:path|resolve_directory', ({ directory }) => {
		if (directory !== 'AppData') throw `unexpected folder ${directory}`;
		return FOLDER;
	});
	host.mockCommand('plugin:fs|exists', async ({ path }) => (await pause(), files.has(path)));
	host.mockCommand('plugin:fs|mkdir', () => null);
	host.mockCommand('plugin:fs|read_text_file', async ({ path }) => {
		await pause();
		if (!files.has(path))
			throw `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;
		return files.get(path);
	});
	host.mockCommand('plugin:fs|write_text_file', async ({ path, data }) => {
		await pause();
		if (failWrites) throw 'failed to write: No space left on device (os error 28)';
		files.set(path, data);
		return null;
	});
	guideTourStore.resetForTests();
});

afterEach(() => uninstallHostDouble());

describe('appPreferences', () => {
	it('reads defaults without a file, and a save keeps members it does not know, written with two-space indentation', async () => {
		expect(await appPreferences.read()).toEqual({ hasSeenGuide: false, hasSeenVideoGuide: false });
		files.set(FILE, JSON.stringify({ hasSeenVideoGuide: true, laterFeature: { x: 1 } }));
		await appPreferences.save({ currency: 'EUR' });
		expect(files.get(FILE)).toBe(
			JSON.stringify({ hasSeenGuide: false, hasSeenVideoGuide: true, laterFeature: { x: 1 }, currency: 'EUR' }, null, 2)
		);
		expect(await appPreferences.read()).toMatchObject({ hasSeenVideoGuide: true, currency: 'EUR' });
	});

	it('two saves at the same moment both keep their change', async () => {
		await Promise.all([
			appPreferences.save({ hasSeenGuide: true }),
			appPreferences.save({ currency: 'SEK' }),
			appPreferences.save({ hasSeenVideoGuide: true })
		]);
		expect(JSON.parse(files.get(FILE)!)).toEqual({ hasSeenGuide: true, hasSeenVideoGuide: true, currency: 'SEK' });
	});

	it.each([
		['invalid JSON', '{"hasSeenGuide": tru'],
		['an array', '[true]'],
		['a bare value', 'true']
	])('a file holding %s reads as the defaults, and the next save replaces it', async (_name, content) => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		files.set(FILE, content);
		expect(await appPreferences.read()).toEqual({ hasSeenGuide: false, hasSeenVideoGuide: false });
		expect(logged.mock.calls[0][0]).toBe('Failed to read preferences:');
		await appPreferences.save({ currency: 'NOK' });
		expect(JSON.parse(files.get(FILE)!)).toEqual({ hasSeenGuide: false, hasSeenVideoGuide: false, currency: 'NOK' });
	});

	it('a failed write is logged, not thrown; reset writes the defaults', async () => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		failWrites = true;
		await expect(appPreferences.save({ hasSeenGuide: true })).resolves.toBeUndefined();
		expect(logged.mock.calls[0][0]).toBe('Failed to save preferences:');
		failWrites = false;
		files.set(FILE, JSON.stringify({ hasSeenGuide: true, currency: 'DKK' }));
		await appPreferences.reset();
		expect(JSON.parse(files.get(FILE)!)).toEqual({ hasSeenGuide: false, hasSeenVideoGuide: false });
	});
});

describe('guideTourStore', () => {
	it('opens by itself once, forced, and records it as seen at once in both places', async () => {
		await guideTourStore.openIfFirstTime();
		expect([guideTourStore.opened, guideTourStore.forced, guideTourStore.currentIndex]).toEqual([true, true, 0]);
		expect(localStorage.getItem(FIRST_LAUNCH_KEY)).toBe('true');
		expect(JSON.parse(files.get(FILE)!).hasSeenGuide).toBe(true);

		guideTourStore.opened = false;
		await guideTourStore.openIfFirstTime();
		expect(guideTourStore.opened).toBe(false);

		// A fresh page load with both records: no tour.
		guideTourStore.resetForTests();
		await guideTourStore.openIfFirstTime();
		expect(guideTourStore.opened).toBe(false);
	});

	it('the file alone says seen: no tour, and the local flag is set again', async () => {
		files.set(FILE, JSON.stringify({ hasSeenGuide: true }));
		await guideTourStore.openIfFirstTime();
		expect(guideTourStore.opened).toBe(false);
		expect(localStorage.getItem(FIRST_LAUNCH_KEY)).toBe('true');
	});

	it('the local flag alone says seen: no tour, and the file follows in the background', async () => {
		localStorage.setItem(FIRST_LAUNCH_KEY, 'true');
		await guideTourStore.openIfFirstTime();
		expect(guideTourStore.opened).toBe(false);
		await vi.waitFor(() => expect(JSON.parse(files.get(FILE) ?? '{}').hasSeenGuide).toBe(true));
	});

	it('steps through eleven steps with progress, and "Get started" closes it', async () => {
		guideTourStore.open();
		expect(guideTourStore.forced).toBe(false);
		expect(guideTourStore.currentStep?.title).toBe('Welcome to Velmora!');
		guideTourStore.previous();
		expect(guideTourStore.isFirstStep).toBe(true);
		guideTourStore.next();
		guideTourStore.next();
		expect(guideTourStore.stepProgressText).toBe('Step 3 of 11');
		expect(Math.round(guideTourStore.progress)).toBe(27);
		for (let i = 0; i < 20; i++) guideTourStore.next();
		expect([guideTourStore.currentIndex, guideTourStore.isLastStep, guideTourStore.currentStep?.id]).toEqual([
			10,
			true,
			'ready'
		]);
		expect(guideTourStore.guideTitle).toBe('Getting Started with Velmora');
		expect(guideTourStore.steps.map((s) => s.title).slice(0, 3)).toEqual([
			'Welcome to Velmora!',
			'Manage your horses',
			'Create a gait analysis'
		]);
		await guideTourStore.close();
		expect(guideTourStore.opened).toBe(false);
		expect(JSON.parse(files.get(FILE)!).hasSeenGuide).toBe(true);
	});
});
