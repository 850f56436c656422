// Where the docked mini player ends on the right, so the page under it can keep
// its titles clear of the player instead of scrolling them beneath it.

/** Content keeps at least this width beside the docked player; narrower, the player floats over it. */
export const MIN_CONTENT_BESIDE_DOCK = 640;
/** Space between the docked player and content moved beside it. */
export const DOCK_GAP = 16;

let right = $state<number | null>(null);

export const dockedPlayer = {
	/** The docked player's right edge in viewport pixels, or null while no player is docked. */
	get right(): number | null {
		return right;
	}
};

export function reportDockedPlayer(value: number | null): void {
	right = value;
}

/**
 * The left padding that keeps a box of `left`/`width` (viewport pixels) clear of a player docked up to
 * `dockRight`: none when nothing is docked, the box already starts right of it, or too little would be left.
 */
export function dockClearance(dockRight: number | null, left: number, width: number): number {
	if (dockRight === null) return 0;
	const need = Math.ceil(dockRight + DOCK_GAP - left);
	if (need <= 0 || width - need < MIN_CONTENT_BESIDE_DOCK) return 0;
	return need;
}
