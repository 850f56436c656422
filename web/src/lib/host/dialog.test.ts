import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ask, confirm, open, save } from './dialog';
import { getCurrentWindow, monitorFromPoint, Window } from './window';
import { hostCalls, installHostDouble, mockCommand, uninstallHostDouble } from './testing';

beforeEach(() => {
	installHostDouble();
});
afterEach(() => {
	uninstallHostDouble();
});

describe('dialog', () => {
	it('maps the chosen button to the answers of ask and confirm', async () => {
		const choices = ['Yes', 'No', 'Ok', 'Cancel'];
		mockCommand('plugin:dialog|message', () => choices.shift());
		expect(await ask('Keep the clip?', { title: 'Velmora' })).toBe(true);
		expect(await ask('Keep the clip?')).toBe(false);
		expect(await confirm('Delete?', { kind: 'warning' })).toBe(true);
		expect(await confirm('Delete?')).toBe(false);
		const args = hostCalls('plugin:dialog|message').map((c) => c.args);
		expect(args[0]).toEqual({ message: 'Keep the clip?', title: 'Velmora', buttons: 'YesNo' });
		expect(args[2]).toEqual({ message: 'Delete?', kind: 'warning', buttons: 'OkCancel' });
	});

	it('sends open and save options as they are and passes null through', async () => {
		mockCommand('plugin:dialog|open', (args) => (args.multiple ? ['/a.mp4', '/b.mp4'] : null));
		mockCommand('plugin:dialog|save', () => '/home/u/report.pdf');
		const filters = [{ name: 'Videos', extensions: ['mp4', 'mov'] }];
		expect(await open({ multiple: true, filters })).toEqual(['/a.mp4', '/b.mp4']);
		expect(await open({ filters })).toBeNull();
		expect(await save({ defaultPath: 'report.pdf' })).toBe('/home/u/report.pdf');
		expect(hostCalls('plugin:dialog|open')[0]!.args).toEqual({ multiple: true, filters });
	});
});

describe('window', () => {
	it('asks about the own window without a label, another one by label', async () => {
		mockCommand('plugin:window|title', (args) => (args.label ? `window ${args.label}` : 'Velmora'));
		mockCommand('plugin:window|monitor_from_point', () => null);
		expect(await getCurrentWindow().title()).toBe('Velmora');
		expect(await new Window('main').title()).toBe('window main');
		expect(await monitorFromPoint(10, 20)).toBeNull();
		expect(hostCalls('plugin:window|monitor_from_point')[0]!.args).toEqual({ x: 10, y: 20 });
	});
});
