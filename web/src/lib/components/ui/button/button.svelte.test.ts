// The button's default horizontal padding gives way to the caller's own: an
// icon button "size-9 px-0" must leave its 16 px icon room to be drawn.
import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmount } from 'svelte';
import Button from './Button.svelte';

const mounted: Record<string, unknown>[] = [];
afterEach(() => {
	while (mounted.length) unmount(mounted.pop()!);
	document.body.innerHTML = '';
});

describe('Button', () => {
	it.each([
		['size-9 shrink-0 px-0', ['px-0'], ['px-4']],
		['h-8 px-3', ['px-3'], ['px-4']],
		['size-9 p-0', ['p-0'], ['px-4']],
		['w-full', ['px-4'], []],
		['', ['px-4'], []]
	])('with class "%s" has %o and not %o', (klass, present, absent) => {
		mounted.push(mount(Button, { target: document.body, props: { class: klass } }));
		const classes = document.querySelector('button')!.classList;
		for (const name of present) expect(classes.contains(name), name).toBe(true);
		for (const name of absent) expect(classes.contains(name), name).toBe(false);
	});
});
