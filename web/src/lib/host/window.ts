// What the page may ask about its window, its web view and the monitors, from
// the host's core "window" and "webview" plugins. Sizes and positions are in
// physical pixels. Every query takes the window's label, by default the
// caller's own window ("main").
import { invoke } from './core';

export interface PhysicalSize {
	width: number;
	height: number;
}

export interface PhysicalPosition {
	x: number;
	y: number;
}

export interface Monitor {
	/** The model or maker, when the system names it. */
	name: string | null;
	size: PhysicalSize;
	position: PhysicalPosition;
	/** The part not taken by panels and docks. */
	workArea: { size: PhysicalSize; position: PhysicalPosition };
	scaleFactor: number;
}

export type Theme = 'light' | 'dark';

export interface WebviewInfo {
	label: string;
	windowLabel: string;
}

function query<T>(cmd: string, label?: string, extra: Record<string, unknown> = {}): Promise<T> {
	return invoke<T>(`plugin:window|${cmd}`, label === undefined ? extra : { label, ...extra });
}

/** A window by label; without one, the caller's own window. */
export class Window {
	constructor(readonly label?: string) {}

	title = (): Promise<string> => query<string>('title', this.label);
	innerSize = (): Promise<PhysicalSize> => query<PhysicalSize>('inner_size', this.label);
	outerSize = (): Promise<PhysicalSize> => query<PhysicalSize>('outer_size', this.label);
	innerPosition = (): Promise<PhysicalPosition> => query<PhysicalPosition>('inner_position', this.label);
	outerPosition = (): Promise<PhysicalPosition> => query<PhysicalPosition>('outer_position', this.label);
	scaleFactor = (): Promise<number> => query<number>('scale_factor', this.label);
	theme = (): Promise<Theme> => query<Theme>('theme', this.label);
	isFullscreen = (): Promise<boolean> => query<boolean>('is_fullscreen', this.label);
	isMaximized = (): Promise<boolean> => query<boolean>('is_maximized', this.label);
	isMinimized = (): Promise<boolean> => query<boolean>('is_minimized', this.label);
	isFocused = (): Promise<boolean> => query<boolean>('is_focused', this.label);
	isVisible = (): Promise<boolean> => query<boolean>('is_visible', this.label);
	isDecorated = (): Promise<boolean> => query<boolean>('is_decorated', this.label);
	isResizable = (): Promise<boolean> => query<boolean>('is_resizable', this.label);
	isClosable = (): Promise<boolean> => query<boolean>('is_closable', this.label);
	isMaximizable = (): Promise<boolean> => query<boolean>('is_maximizable', this.label);
	isMinimizable = (): Promise<boolean> => query<boolean>('is_minimizable', this.label);
	isEnabled = (): Promise<boolean> => query<boolean>('is_enabled', this.label);
	isAlwaysOnTop = (): Promise<boolean> => query<boolean>('is_always_on_top', this.label);
	/** Maximises, or restores a maximised window (resizable windows only). */
	toggleMaximize = async (): Promise<void> => {
		await query('internal_toggle_maximize', this.label);
	};
	currentMonitor = (): Promise<Monitor | null> => query<Monitor | null>('current_monitor', this.label);
}

export function getCurrentWindow(): Window {
	return new Window();
}

/** Labels of every open window. */
export function getAllWindows(): Promise<string[]> {
	return query<string[]>('get_all_windows');
}

export function availableMonitors(): Promise<Monitor[]> {
	return query<Monitor[]>('available_monitors');
}

export function primaryMonitor(): Promise<Monitor | null> {
	return query<Monitor | null>('primary_monitor');
}

/** The monitor holding the point (physical pixels), or null. */
export function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
	return query<Monitor | null>('monitor_from_point', undefined, { x, y });
}

export function cursorPosition(): Promise<PhysicalPosition> {
	return query<PhysicalPosition>('cursor_position');
}

export function getAllWebviews(): Promise<WebviewInfo[]> {
	return invoke<WebviewInfo[]>('plugin:webview|get_all_webviews');
}

/** The web view's size, and its position inside its window. */
export function webviewSize(label?: string): Promise<PhysicalSize> {
	return invoke<PhysicalSize>('plugin:webview|webview_size', label === undefined ? {} : { label });
}

export function webviewPosition(label?: string): Promise<PhysicalPosition> {
	return invoke<PhysicalPosition>('plugin:webview|webview_position', label === undefined ? {} : { label });
}

/** Opens or closes the web inspector. */
export async function toggleDevtools(label?: string): Promise<void> {
	await invoke('plugin:webview|internal_toggle_devtools', label === undefined ? {} : { label });
}
