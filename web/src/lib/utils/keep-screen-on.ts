// Keeping the display awake during an analysis. Desktops never sleep the screen
// under a running app window the way phones do, so this does nothing here and
// the host's `set_keep_screen_on` is not called.

/** Resolves at once. */
export async function setKeepScreenOn(enabled: boolean): Promise<void> {
	void enabled;
}
