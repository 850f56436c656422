// A one-shot confetti burst on a full-window canvas above every layer of the
// page: 300 orange pieces in a cone from a point, falling one viewport height.
export interface BurstOptions {
	x: number;
	y: number;
	pieces?: number;
	durationMs?: number;
}

interface Piece {
	vx: number;
	vy: number;
	delay: number;
	hue: number;
	size: number;
	spin: number;
}

const random = (min: number, max: number) => min + Math.random() * (max - min);

/** Starts the burst; resolves when it is over and the canvas is gone. */
export function confettiBurst({ x, y, pieces = 300, durationMs = 4000 }: BurstOptions): Promise<void> {
	const canvas = document.createElement('canvas');
	canvas.setAttribute('aria-hidden', 'true');
	canvas.dataset.slot = 'confetti';
	Object.assign(canvas.style, { position: 'fixed', inset: '0', zIndex: '2147483647', pointerEvents: 'none' });
	canvas.width = window.innerWidth;
	canvas.height = window.innerHeight;
	document.body.appendChild(canvas);
	const ctx = canvas.getContext('2d');
	const height = window.innerHeight;
	// Spread -5..5 across and -3..1 up and down, in tenths of the viewport per second.
	const all: Piece[] = Array.from({ length: pieces }, () => ({
		vx: random(-5, 5) * 0.1 * window.innerWidth * 0.25,
		vy: random(-3, 1) * 0.1 * height,
		delay: random(0, 200),
		hue: random(15, 45),
		size: random(4, 9),
		spin: random(0, Math.PI * 2)
	}));
	const start = performance.now();
	return new Promise((resolve) => {
		const frame = (now: number) => {
			const elapsed = now - start;
			if (!ctx || elapsed >= durationMs) {
				canvas.remove();
				resolve();
				return;
			}
			ctx.clearRect(0, 0, canvas.width, canvas.height);
			const fade = Math.min(1, (durationMs - elapsed) / 600);
			for (const p of all) {
				const s = Math.max(0, elapsed - p.delay) / 1000;
				// Gravity takes a piece one viewport height down over the burst.
				const gravity = (2 * height) / (durationMs / 1000) ** 2;
				const px = x + p.vx * s;
				const py = y + p.vy * s + 0.5 * gravity * s * s;
				ctx.save();
				ctx.globalAlpha = fade;
				ctx.translate(px, py);
				ctx.rotate(p.spin + s * 6);
				ctx.fillStyle = `hsl(${p.hue} 95% 55%)`;
				ctx.fillRect(-p.size / 2, -p.size / 4, p.size, p.size / 2);
				ctx.restore();
			}
			requestAnimationFrame(frame);
		};
		requestAnimationFrame(frame);
	});
}
