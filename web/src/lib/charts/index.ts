// The chart kit of the result page, the comparison and the shared viewer.
//
// Scales, ticks and paths come from d3-scale and d3-shape (small, well-kept,
// no framework of their own); our Svelte components draw axes, labels and
// cursors as SVG and long series onto a canvas through d3-shape's canvas
// context. Series are decimated to min/max per pixel column first, so a
// 10-minute series at 60 fps (36,000 points) draws as a few thousand points,
// and the hover cursor and tooltip live in layers of their own: moving them
// repaints a bitmap, never strokes the series again. A chart framework would
// bring drawing rules of its own, while ours (colours, paddings, strips,
// cursors) are fixed by the product; d3's pieces keep them in one place.
export * from './kit';
export * from './series';
