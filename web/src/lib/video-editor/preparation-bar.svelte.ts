// The preparation's progress bar: it only ever moves forward, and eases
// toward its target one animation frame at a time.
import { BAR_FULL_WAIT_MS, raiseTarget, stepToward } from './timeline';

export class PreparationBar {
	/** The percentage on screen. */
	shown = $state(0);
	#target = 0;
	#frame = 0;
	#stopped = false;

	/** Raises the target (never lowers it) and starts easing toward it. */
	move(proposedTarget: number): void {
		this.#target = raiseTarget(this.#target, proposedTarget);
		if (!this.#frame) this.#frame = requestAnimationFrame(this.#animate);
	}

	#animate = (): void => {
		this.#frame = 0;
		this.shown = stepToward(this.shown, this.#target);
		if (this.shown < this.#target && !this.#stopped) this.#frame = requestAnimationFrame(this.#animate);
	};

	reset(): void {
		if (this.#frame) cancelAnimationFrame(this.#frame);
		this.#frame = 0;
		this.shown = 0;
		this.#target = 0;
	}

	/** Lets the bar reach 100 % before the result shows, for a short while at most. */
	async waitUntilFull(): Promise<void> {
		const started = Date.now();
		while (this.shown < 100 && Date.now() - started < BAR_FULL_WAIT_MS && !this.#stopped) {
			await new Promise((resolve) => setTimeout(resolve, 30));
		}
	}

	/** For good: the editor is gone. */
	stop(): void {
		this.#stopped = true;
		if (this.#frame) cancelAnimationFrame(this.#frame);
		this.#frame = 0;
	}
}
