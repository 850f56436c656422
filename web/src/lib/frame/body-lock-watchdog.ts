// Releases a page lock that an overlay of the component kit left behind (it sets
// the body's pointer events to none or its overflow to hidden while open; torn
// down abnormally, say by a navigation, the lock would freeze the page).

export const OPEN_OVERLAY_SELECTORS = [
	'.chart-fullscreen',
	'[data-slot="dialog-content"]',
	'[data-slot="sheet-content"]',
	'[data-slot="alert-dialog-content"]',
	'[role="dialog"][data-state="open"]',
	'[role="alertdialog"][data-state="open"]',
	'[role="menu"][data-state="open"]',
	'[role="listbox"][data-state="open"]'
].join(', ');

export const RELEASE_DELAY_MS = 200;

/** Unlocks the body when it is locked and no overlay is open; true when it did. */
export function releaseStaleBodyLock(doc: Document = document): boolean {
	const body = doc.body;
	if (!body) return false;
	const locked = body.style.pointerEvents === 'none' || body.style.overflow === 'hidden';
	if (!locked || doc.querySelector(OPEN_OVERLAY_SELECTORS)) return false;
	for (const property of ['pointer-events', 'overflow', 'padding-right', 'margin-right', '--scrollbar-width'])
		body.style.removeProperty(property);
	return true;
}

export function installBodyLockWatchdog(doc: Document = document): () => void {
	let timer: ReturnType<typeof setTimeout> | null = null;
	const later = () => {
		if (timer) clearTimeout(timer);
		timer = setTimeout(() => {
			timer = null;
			releaseStaleBodyLock(doc);
		}, RELEASE_DELAY_MS);
	};
	const now = () => releaseStaleBodyLock(doc);
	const observer = new MutationObserver(later);
	observer.observe(doc.body, { childList: true });
	const events = ['pointerdown', 'touchstart', 'keydown'] as const;
	for (const name of events) doc.addEventListener(name, now, true);
	return () => {
		if (timer) clearTimeout(timer);
		observer.disconnect();
		for (const name of events) doc.removeEventListener(name, now, true);
	};
}
