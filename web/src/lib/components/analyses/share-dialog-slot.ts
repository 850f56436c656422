// The share dialog of an analysis, handed over by the sharing module when it
// loads; the tables offer "Share" only once there is one.
export type OpenShareDialog = (analysisId: string, horseId: string) => void;

let open: OpenShareDialog | null = null;

export function provideShareDialog(next: OpenShareDialog | null): void {
	open = next;
}

export function shareDialog(): OpenShareDialog | null {
	return open;
}
