export interface GaitResultOptions {
	leftHeadDrop?: number;
	rightHeadDrop?: number;
	leftRetraction?: number;
	rightRetraction?: number;
	leftOpening?: number;
	rightOpening?: number;
	/** Also the body points of every frame, the head–nose angles and the head finding. */
	bodyPoints?: boolean;
	/** Frames per pass (300). */
	passFrames?: number;
}
export function makeGaitResult(options?: GaitResultOptions): Record<string, unknown>;
