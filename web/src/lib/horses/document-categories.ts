// The categories of a horse's documents, in the order the screens list them;
// each one's label is under "documents.categories.<value>".
export const HORSE_DOCUMENT_CATEGORIES = [
	'vet_visit',
	'imaging',
	'lab_results',
	'vaccination',
	'farrier',
	'dental',
	'physio',
	'invoice',
	'insurance',
	'passport',
	'competition',
	'other'
] as const;
export type HorseDocumentCategory = (typeof HORSE_DOCUMENT_CATEGORIES)[number];
