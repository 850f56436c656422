// The sidebar's open state: a sliding panel on wide windows (remembered for
// seven days in the cookie "sidebar:state"), a sheet on windows narrower than
// 768 px. The top bar's toggle, the rail and Ctrl+B (Cmd+B) toggle it.
import { getContext, setContext } from 'svelte';

export const SIDEBAR_COOKIE = 'sidebar:state';
export const SIDEBAR_COOKIE_MAX_AGE_S = 604_800;
const MOBILE_QUERY = '(max-width: 767px)';
const CONTEXT = Symbol('sidebar');

function readCookie(): boolean | null {
	const match = document.cookie.split('; ').find((c) => c.startsWith(`${SIDEBAR_COOKIE}=`));
	if (!match) return null;
	return match.slice(SIDEBAR_COOKIE.length + 1) !== 'false';
}

export class SidebarState {
	open = $state(true);
	openMobile = $state(false);
	isMobile = $state(false);

	constructor() {
		try {
			this.open = readCookie() ?? true;
		} catch {
			// open by default
		}
	}

	/** Follows the window width; returns the function that stops. */
	watch(): () => void {
		const media = window.matchMedia?.(MOBILE_QUERY);
		const update = () => (this.isMobile = media?.matches ?? false);
		update();
		media?.addEventListener('change', update);
		const onKey = (event: KeyboardEvent) => {
			if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'b') {
				event.preventDefault();
				this.toggle();
			}
		};
		window.addEventListener('keydown', onKey);
		return () => {
			media?.removeEventListener('change', update);
			window.removeEventListener('keydown', onKey);
		};
	}

	setOpen(value: boolean): void {
		this.open = value;
		try {
			document.cookie = `${SIDEBAR_COOKIE}=${value}; path=/; max-age=${SIDEBAR_COOKIE_MAX_AGE_S}`;
		} catch {
			// not remembered
		}
	}

	toggle = (): void => {
		if (this.isMobile) this.openMobile = !this.openMobile;
		else this.setOpen(!this.open);
	};

	/** After a click on an entry: the sheet closes on narrow windows. */
	entryChosen = (): void => {
		if (this.isMobile) this.openMobile = false;
	};
}

export function provideSidebar(): SidebarState {
	const state = new SidebarState();
	setContext(CONTEXT, state);
	return state;
}

export function useSidebar(): SidebarState {
	const state = getContext<SidebarState | undefined>(CONTEXT);
	if (!state) throw new Error('the sidebar state is provided by the signed-in layout');
	return state;
}
