// Facts about the application, from the host's core "app" plugin.
import { invoke } from './core';

/** The package version ("2.4.1"). */
export const getVersion = (): Promise<string> => invoke<string>('plugin:app|version');
/** The product name ("Velmora"). */
export const getName = (): Promise<string> => invoke<string>('plugin:app|name');
/** The application identifier ("com.ostrand.velmora"). */
export const getIdentifier = (): Promise<string> => invoke<string>('plugin:app|identifier');
/** The version of the host's shell layer. */
export const getShellVersion = (): Promise<string> => invoke<string>('plugin:app|shell_version');
/** How the app was installed: "deb" from an installed package, null for a build or a copy. */
export const getBundleType = (): Promise<string | null> => invoke<string | null>('plugin:app|bundle_type');
export const supportsMultipleWindows = (): Promise<boolean> => invoke<boolean>('plugin:app|supports_multiple_windows');
