// jsdom has no ResizeObserver; the component library's scroll areas and
// popovers create one as soon as they mount. Nothing is measured in jsdom, so
// an observer that never reports is the honest stand-in.
if (typeof globalThis.ResizeObserver === 'undefined') {
	class InertResizeObserver {
		observe(): void {}
		unobserve(): void {}
		disconnect(): void {}
	}
	globalThis.ResizeObserver = InertResizeObserver as unknown as typeof ResizeObserver;
}
