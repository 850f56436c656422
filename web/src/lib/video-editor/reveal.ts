// Brings a panel that just appeared into view when it is not fully visible,
// and flashes it once so the eye finds it.
export function reveal(node: HTMLElement): void {
	requestAnimationFrame(() => {
		const r = node.getBoundingClientRect();
		if (r.top < 0 || r.bottom > window.innerHeight) node.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
		node.animate?.([{ boxShadow: '0 0 0 0 transparent' }, { boxShadow: '0 0 0 4px currentColor' }, { boxShadow: '0 0 0 0 transparent' }], {
			duration: 900
		});
	});
}
