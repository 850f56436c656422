// Dialogs of the component kit with the page's look:
//
//   <Dialog.Root bind:open>
//     <DialogContent><Dialog.Title>…</Dialog.Title> …</DialogContent>
//   </Dialog.Root>
export { Dialog } from 'bits-ui';
export { default as DialogContent } from './DialogContent.svelte';
