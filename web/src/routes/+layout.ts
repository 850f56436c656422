// The page is a single-page app served from inside the executable: nothing is
// rendered or prerendered at build time.
export const ssr = false;
export const prerender = false;
