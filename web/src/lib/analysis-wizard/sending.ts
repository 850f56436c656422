// Processed clips an analysis start is reading right now (the upload queue may
// be copying one): leaving the wizard then must not delete the file under it.
// The start deletes it itself once it returns.
export const sendingClips = new Set<string>();
