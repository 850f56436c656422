// Facts about the operating system, from the host's "os" plugin.
import { invoke } from './core';

/** Always "linux" on this build. */
export const platform = (): Promise<string> => invoke<string>('plugin:os|platform');
/** Always "linux" on this build. */
export const type = (): Promise<string> => invoke<string>('plugin:os|os_type');
/** "unix". */
export const family = (): Promise<string> => invoke<string>('plugin:os|family');
/** The machine: "x86_64", "aarch64", … */
export const arch = (): Promise<string> => invoke<string>('plugin:os|arch');
/** The distribution's version ("12"), else the kernel release. */
export const version = (): Promise<string> => invoke<string>('plugin:os|version');
/** A BCP 47 tag ("en-US"), or null when the system names none. */
export const locale = (): Promise<string | null> => invoke<string | null>('plugin:os|locale');
/** "" (programs have no extension here). */
export const exeExtension = (): Promise<string> => invoke<string>('plugin:os|exe_extension');
