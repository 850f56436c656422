// Native dialogs through the host's "dialog" plugin. A file or folder the user
// picks becomes reachable through the fs module for the rest of the run.
import { invoke } from './core';

export interface DialogFilter {
	/** Shown in the chooser ("Videos"). */
	name: string;
	/** Without dots: ["mp4", "mov"]. Upper-case names match too. */
	extensions: string[];
}

export interface OpenDialogOptions {
	title?: string;
	filters?: DialogFilter[];
	/** A folder to start in, or a file in the folder to start in. */
	defaultPath?: string;
	multiple?: boolean;
	/** Pick folders instead of files. */
	directory?: boolean;
}

export interface SaveDialogOptions {
	title?: string;
	filters?: DialogFilter[];
	/** The suggested file: a name, or a path whose folder the chooser opens. */
	defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';
export type MessageButtons = 'Ok' | 'OkCancel' | 'YesNo' | 'YesNoCancel';
/** The button chosen; closing the dialog counts as Cancel, else No, else Ok. */
export type MessageChoice = 'Ok' | 'Cancel' | 'Yes' | 'No';

export interface MessageDialogOptions {
	title?: string;
	kind?: MessageKind;
	buttons?: MessageButtons;
	/** Texts for the buttons instead of the standard ones. */
	okLabel?: string;
	cancelLabel?: string;
	yesLabel?: string;
	noLabel?: string;
}

/** null when cancelled; a list of paths with `multiple`. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
	return invoke<string | string[] | null>('plugin:dialog|open', { ...options });
}

/** The chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
	return invoke<string | null>('plugin:dialog|save', { ...options });
}

export function message(text: string, options: MessageDialogOptions = {}): Promise<MessageChoice> {
	return invoke<MessageChoice>('plugin:dialog|message', { message: text, ...options });
}

/** Yes or No; true for Yes. */
export async function ask(text: string, options: Omit<MessageDialogOptions, 'buttons'> = {}): Promise<boolean> {
	return (await message(text, { ...options, buttons: 'YesNo' })) === 'Yes';
}

/** OK or Cancel; true for OK. */
export async function confirm(text: string, options: Omit<MessageDialogOptions, 'buttons'> = {}): Promise<boolean> {
	return (await message(text, { ...options, buttons: 'OkCancel' })) === 'Ok';
}
