// The shapes the page accepts from the back end. A reply that does not have
// them is a failed request, never data: a list of nulls or of records without
// their ids must not replace what the device already holds.
//
//   const horses = requireShape(response.data, isHorseList, 'GET /horses');

/** A 2xx reply whose body is not what the request answers. */
export class ReplyShapeError extends Error {
	constructor(readonly what: string) {
		super(`The server's answer to ${what} did not have the expected form.`);
		this.name = 'ReplyShapeError';
	}
}

export function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isNonEmptyString(value: unknown): value is string {
	return typeof value === 'string' && value.trim() !== '';
}

/** A text field that may be missing or null, but not of another type. */
function optionalText(record: Record<string, unknown>, key: string): boolean {
	const v = record[key];
	return v === undefined || v === null || typeof v === 'string';
}

/** A list whose every item passes `item` and carries a distinct id under `idKey`. */
export function isRecordList<T>(
	value: unknown,
	idKey: string,
	item: (r: Record<string, unknown>) => boolean
): value is T[] {
	if (!Array.isArray(value)) return false;
	const seen = new Set<string>();
	for (const entry of value) {
		if (!isRecord(entry) || !isNonEmptyString(entry[idKey]) || !item(entry)) return false;
		if (seen.has(entry[idKey])) return false;
		seen.add(entry[idKey]);
	}
	return true;
}

/** A horse as listed: its id and name, and text where text belongs. */
export function isHorseRecord(record: Record<string, unknown>): boolean {
	return (
		isNonEmptyString(record.horseId) &&
		typeof record.name === 'string' &&
		['gender', 'breed', 'color', 'ownerId', 'dateOfBirth', 'imagePath', 'createdAt'].every((k) =>
			optionalText(record, k)
		)
	);
}

export const isHorseList = <T = Record<string, unknown>>(value: unknown): value is T[] =>
	isRecordList<T>(value, 'horseId', isHorseRecord);

/** The value when it has the shape; otherwise the request failed. */
export function requireShape<T>(value: unknown, guard: (v: unknown) => v is T, what: string): T {
	if (!guard(value)) throw new ReplyShapeError(what);
	return value;
}
