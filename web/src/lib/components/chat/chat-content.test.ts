// The assistant's text on screen: markup in an answer stays text, and a web
// address is a link that hands its address to the caller instead of navigating.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ChatContent from './ChatContent.svelte';

let instance: Record<string, unknown> | null = null;

afterEach(() => {
	if (instance) unmount(instance);
	instance = null;
	document.body.innerHTML = '';
});

function render(content: string, onOpenLink = vi.fn()) {
	const target = document.createElement('div');
	document.body.append(target);
	instance = mount(ChatContent, { target, props: { content, onOpenLink } });
	flushSync();
	return { target, onOpenLink };
}

describe('the assistant’s text on screen', () => {
	it('shows markup as text and makes no element of it', () => {
		const { target } = render(
			'<img src=x onerror="window.hit=1"> **<script>x</script>**\n- <a href="javascript:alert(1)">go</a>'
		);
		expect(target.querySelectorAll('img, script, a')).toHaveLength(0);
		expect(target.querySelector('strong')?.textContent).toBe('<script>x</script>');
		expect(target.querySelector('li')?.textContent).toBe('<a href="javascript:alert(1)">go</a>');
	});

	it('hands a link’s address to the opener and keeps the page where it is', () => {
		const { target, onOpenLink } = render('Read https://example.com/gait.');
		const link = target.querySelector<HTMLAnchorElement>('[data-chat-link]')!;
		const click = new MouseEvent('click', { bubbles: true, cancelable: true });
		link.dispatchEvent(click);
		expect(click.defaultPrevented).toBe(true);
		expect(onOpenLink).toHaveBeenCalledWith('https://example.com/gait');
	});
});
