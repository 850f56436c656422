// The product mark: a head outline with its eye, and four rows of orange
// marks, each a dot and a line ending at one x, longer row by row. The boot
// splash in app.html draws the same artwork (a test keeps the two equal).
export const LOGO_ORANGE = '#FE5907';
export const LOGO_STROKE = 26;

export const LOGO_OUTLINE =
	'M236 440C240 380 236 330 222 300C196 322 170 338 130 334C104 330 92 306 104 282C140 210 180 150 212 124L232 64L258 128C290 170 300 260 300 440';

export const LOGO_EYE = { cx: 196, cy: 196, r: 13 };

/** Top to bottom: the dot, and the line from `x1` to the common end. */
export const LOGO_ROWS = [
	{ y: 250, dot: 420, x1: 460 },
	{ y: 300, dot: 396, x1: 436 },
	{ y: 350, dot: 372, x1: 412 },
	{ y: 400, dot: 348, x1: 388 }
] as const;

export const LOGO_LINE_END = 488;
