// The component kit's drop-down menu with the page's look:
//
//   <DropdownMenu.Root>
//     <DropdownMenu.Trigger>…</DropdownMenu.Trigger>
//     <MenuContent class="w-48"><DropdownMenu.Item>…</DropdownMenu.Item></MenuContent>
//   </DropdownMenu.Root>
export { DropdownMenu } from 'bits-ui';
export { default as MenuContent } from './MenuContent.svelte';
