// The dialog plugin's page script, run in a fresh document as the host injects
// it: alert and confirm become native message dialogs answered as Promises.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';

const script = readFileSync(resolve(import.meta.dirname, '../../src/plugins/dialog/alert_confirm.js'), 'utf8');

type Invoke = (cmd: string, args: unknown) => Promise<unknown>;
type DialogWindow = {
	alert: (message?: unknown) => Promise<undefined>;
	confirm: (message?: unknown) => Promise<boolean>;
};

function page(answer: unknown, bridge = true) {
	const dom = new JSDOM('<!doctype html><html><body></body></html>', {
		url: 'app://localhost/',
		runScripts: 'outside-only'
	});
	const invoke = vi.fn<Invoke>(() => Promise.resolve(answer));
	if (bridge) (dom.window as unknown as { __VELMORA_IPC__: { invoke: Invoke } }).__VELMORA_IPC__ = { invoke };
	dom.window.eval(script);
	return { window: dom.window as unknown as DialogWindow, invoke };
}

describe('confirm', () => {
	it.each([
		{ choice: 'Ok', result: true },
		{ choice: 'Cancel', result: false },
		{ choice: 'ok', result: false },
		{ choice: true, result: false },
		{ choice: null, result: false }
	])('is true only for the choice "Ok" (given $choice)', async ({ choice, result }) => {
		const { window, invoke } = page(choice);
		await expect(window.confirm('Delete the horse?')).resolves.toBe(result);
		expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', {
			message: 'Delete the horse?',
			kind: 'info',
			buttons: 'OkCancel'
		});
	});
});

describe('alert', () => {
	it('resolves to undefined whatever the dialog answers, and shows text', async () => {
		const { window, invoke } = page('Ok');
		await expect(window.alert(42)).resolves.toBeUndefined();
		expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', { message: '42', kind: 'info', buttons: 'Ok' });
		await expect(window.alert()).resolves.toBeUndefined();
		expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|message', { message: '', kind: 'info', buttons: 'Ok' });
	});

	it('rejects while the bridge is missing', async () => {
		const { window } = page('Ok', false);
		await expect(window.alert('x')).rejects.toBe('the host bridge is not ready');
		await expect(window.confirm('x')).rejects.toBe('the host bridge is not ready');
	});
});
