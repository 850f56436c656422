export interface GaitResultOptions {
	leftHeadDrop?: number;
	rightHeadDrop?: number;
	leftRetraction?: number;
	rightRetraction?: number;
	leftOpening?: number;
	rightOpening?: number;
}
export function makeGaitResult(options?: GaitResultOptions): Record<string, unknown>;
