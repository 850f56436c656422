// Cards: `<Card><CardHeader responsiveActions><CardPart part="title">…</CardPart>
// <CardPart part="action">…</CardPart></CardHeader><CardPart part="content">…</CardPart></Card>`.
export { default as Card } from './Card.svelte';
export { default as CardHeader } from './CardHeader.svelte';
export { default as CardPart } from './CardPart.svelte';
