// Mounts components into the document for the chart suites and takes them down after each test.
import { flushSync, mount, unmount, type Component } from 'svelte';

let mounted: Record<string, unknown>[] = [];

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function render(component: Component<any>, props: Record<string, unknown>): HTMLElement {
	const target = document.createElement('div');
	document.body.append(target);
	mounted.push(mount(component, { target, props }));
	flushSync();
	return target;
}

export function unmountAll(): void {
	for (const instance of mounted) unmount(instance);
	mounted = [];
	document.body.replaceChildren();
}

/** Takes down the component mounted last. */
export function unmountLast(): void {
	const instance = mounted.pop();
	if (instance) unmount(instance);
}
